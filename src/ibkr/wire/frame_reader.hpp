#pragma once
// Sans-I/O splitter of the incoming byte stream into frame bodies.
//
// Flow: feed() whatever the socket gave (or read straight into space() and commit() it), then call
// next_view() (or next(), for a copy) until it yields nullopt (needs more bytes). An error (announced length
// above MAX_FRAME_LENGTH) ends the connection; it is returned again on every later call.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/error.hpp"

namespace vantrel::ibkr {

inline constexpr std::size_t MAX_FRAME_LENGTH = 16 * 1024 * 1024;
// The buffer grows to whatever a frame needs (up to MAX_FRAME_LENGTH and one read); once what it holds
// and the next read fit in half of FRAME_READER_KEEP_BYTES again, a buffer larger than that is given back.
inline constexpr std::size_t FRAME_READER_KEEP_BYTES = 1024 * 1024;

class FrameReader {
 public:
  void feed(std::string_view bytes);
  // At least n writable bytes after what is buffered, for a read straight into the reader; commit()
  // then takes what the read filled. Invalidates earlier views.
  std::span<char> space(std::size_t n);
  // Precondition: n <= the size of the last space().
  void commit(std::size_t n) { end_ += n; }
  Result<std::optional<std::string>> next();
  // Like next(), but the view stays valid only until the next feed(), space() or next*() call.
  Result<std::optional<std::string_view>> next_view();
  // Gives the room of a large frame that is done with back now, rather than at the next space(), as long as
  // what is buffered fits in half of FRAME_READER_KEEP_BYTES. Invalidates earlier views.
  void give_back_room() { (void)give_back(0); }
  // Bytes received and not yet returned as a frame (a partial frame at the end of a stream).
  std::size_t buffered() const { return end_ - off_; }
  // The bytes the buffer takes, room included.
  std::size_t capacity() const { return buf_.capacity(); }

 private:
  // Shrinks a buffer larger than FRAME_READER_KEEP_BYTES to what it holds and n bytes of room, when both fit
  // in half of it; whether it did.
  bool give_back(std::size_t n);

  // The bytes past end_ are only room for the next read.
  std::vector<char> buf_;
  std::size_t off_ = 0;
  std::size_t end_ = 0;
  std::optional<Error> failed_;
};

}  // namespace vantrel::ibkr
