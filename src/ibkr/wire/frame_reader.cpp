#include "ibkr/wire/frame_reader.hpp"

#include <cstring>

#include <fmt/format.h>

#include "ibkr/wire/frame_length.hpp"

namespace vantrel::ibkr {

bool FrameReader::give_back(std::size_t n) {
  const std::size_t held = end_ - off_;
  // Half the keep size, so a frame that is still growing past it is never cut back and grown again
  // read after read.
  if (buf_.capacity() <= FRAME_READER_KEEP_BYTES || held + n > FRAME_READER_KEEP_BYTES / 2) return false;
  std::vector<char> smaller(held + n);
  if (held > 0) std::memcpy(smaller.data(), buf_.data() + off_, held);
  buf_.swap(smaller);
  off_ = 0;
  end_ = held;
  return true;
}

std::span<char> FrameReader::space(std::size_t n) {
  // A large frame is done with: its room goes back rather than stay for the rest of the connection.
  if (give_back(n)) return {buf_.data() + end_, buf_.size() - end_};
  // Drop consumed bytes before growing, so a long stream never keeps its whole history.
  if (off_ == end_) {
    off_ = end_ = 0;
  } else if (off_ >= 64 * 1024 && off_ * 2 >= end_) {
    std::memmove(buf_.data(), buf_.data() + off_, end_ - off_);
    end_ -= off_;
    off_ = 0;
  }
  if (buf_.size() - end_ < n) buf_.resize(end_ + n);
  return {buf_.data() + end_, buf_.size() - end_};
}

void FrameReader::feed(std::string_view bytes) {
  if (bytes.empty()) return;
  const auto room = space(bytes.size());
  std::memcpy(room.data(), bytes.data(), bytes.size());
  commit(bytes.size());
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
