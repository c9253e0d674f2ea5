#pragma once
// One message being read, either way, with its typed readers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/error.hpp"
#include "ibkr/wire/nuls.hpp"

namespace vantrel::ibkr {

// Cuts a body at every NUL. Invalid UTF-8 becomes U+FFFD; the piece after the last NUL is a field only when
// not empty (so the closing NUL adds none); an empty body has no fields.
std::vector<std::string> split_body(std::string_view body);
// The same into a reused vector (its capacity is kept).
void split_body_into(std::string_view body, std::vector<std::string>& out);

// Flow: construct from the split fields, then read fields in order with next_*(); each read, failed or
// not, moves past one field unless it found the end of the message.
class FieldReader {
 public:
  static constexpr std::size_t RESET_KEEP_FIELDS = 16 * 1024;
  static constexpr std::size_t RESET_KEEP_TEXT = 64 * 1024;

  FieldReader(const std::vector<std::string>& fields, int server_version);
  // Replaces the fields by those of body (as split_body cuts them) and rewinds; reuses the storage, so a
  // message reset for every body of a stream allocates only while it grows, up to RESET_KEEP_FIELDS
  // fields and RESET_KEEP_TEXT bytes of repaired text: more than that is kept only until a smaller body. A
  // valid UTF-8 body is read in place, not copied: it must stay as it is until the next reset or the
  // message's end.
  void reset(std::string_view body);

  int server_version() const { return server_version_; }
  std::size_t size() const { return ends_.size(); }
  std::vector<std::string> fields() const;
  // Precondition: i < size(). Valid until the next reset.
  std::string_view field(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1] + 1;
    return {(borrowed_ != nullptr ? borrowed_ : text_.data()) + begin, ends_[i] - begin};
  }
  // Field 0 as an integer; none for an empty message or a field 0 that is no integer.
  std::optional<int> message_id() const;
  std::size_t position() const { return pos_; }
  void skip(std::size_t n = 1) { pos_ += n; }

  // Errors: Error::parse with the 1-based position, or the simple "expected ... and found end of message".
  Result<std::int32_t> next_int();
  Result<std::int64_t> next_long();
  Result<double> next_double();  // "", "0", "0.0" read 0.0
  Result<std::string> next_string();
  // The same field in place, valid until the next reset: for a text that may be as long as the message.
  Result<std::string_view> next_view();
  Result<bool> next_bool();  // true only for "1"

  // Read position, server version and fields, for "UnexpectedResponse: {}" and log lines.
  std::string render() const;

 private:
  // The fields back to back, each but perhaps the last followed by a NUL; ends_[i] is one past field i.
  std::string text_;
  const char* borrowed_ = nullptr;  // the body reset() reads in place; null: the fields are in text_
  std::vector<std::uint32_t> ends_;
  int server_version_ = 0;
  std::size_t pos_ = 0;
};

// The field readers on their own (reason texts of the parse errors).
Result<std::int32_t> parse_int32(std::string_view text);  // Error::int_conversion on failure
Result<std::int64_t> parse_int64(std::string_view text);
// Standard decimal float syntax plus inf/infinity/nan in any case; no blanks, no hex.
std::optional<double> parse_float(std::string_view text);

}  // namespace vantrel::ibkr
