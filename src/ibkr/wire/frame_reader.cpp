#include "ibkr/wire/frame_reader.hpp"

#include <fmt/format.h>

#include "ibkr/wire/frame_length.hpp"

namespace vantrel::ibkr {

void FrameReader::feed(std::string_view bytes) {
  // Drop consumed bytes before growing, so a long stream never keeps its whole history.
  if (off_ == buf_.size()) {
    buf_.clear();
    off_ = 0;
  } else if (off_ >= 64 * 1024 && off_ * 2 >= buf_.size()) {
    buf_.erase(0, off_);
    off_ = 0;
  }
  buf_.append(bytes);
}

Result<std::optional<std::string_view>> FrameReader::next_view() {
  if (failed_) return err(*failed_);
  if (buffered() < FRAME_LENGTH_SIZE) return std::optional<std::string_view>{};
  const std::size_t len = decode_frame_length(buf_.data() + off_);
  if (len > MAX_FRAME_LENGTH) {
    failed_ = Error::io(fmt::format("frame length {} exceeds the limit of {} bytes", len, MAX_FRAME_LENGTH));
    return err(*failed_);
  }
  if (buffered() < FRAME_LENGTH_SIZE + len) return std::optional<std::string_view>{};
  std::string_view body(buf_.data() + off_ + FRAME_LENGTH_SIZE, len);
  off_ += FRAME_LENGTH_SIZE + len;
  return std::optional<std::string_view>{body};
}

Result<std::optional<std::string>> FrameReader::next() {
  auto v = next_view();
  if (!v) return err(std::move(v).error());
  if (!*v) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(**v)};
}

}  // namespace vantrel::ibkr
