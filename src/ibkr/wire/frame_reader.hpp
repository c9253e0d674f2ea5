#pragma once
// Sans-I/O splitter of the incoming byte stream into frame bodies.
//
// Flow: feed() whatever the socket gave, then call next() until it yields nullopt (needs more bytes).
// An error (announced length above MAX_FRAME_LENGTH) ends the connection; it is returned again on every
// later call.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ibkr/error.hpp"

namespace vantrel::ibkr {

inline constexpr std::size_t MAX_FRAME_LENGTH = 16 * 1024 * 1024;

class FrameReader {
 public:
  void feed(std::string_view bytes);
  Result<std::optional<std::string>> next();
  // Like next(), but the view stays valid only until the next feed() or next*() call.
  Result<std::optional<std::string_view>> next_view();
  // Bytes received and not yet returned as a frame (a partial frame at the end of a stream).
  std::size_t buffered() const { return buf_.size() - off_; }

 private:
  std::string buf_;
  std::size_t off_ = 0;
  std::optional<Error> failed_;
};

}  // namespace vantrel::ibkr
