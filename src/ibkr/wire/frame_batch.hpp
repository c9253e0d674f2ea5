#pragma once
// Frame bodies back to back in one buffer, as the reader hands one read's frames for one request to its
// subscription. clear() keeps both buffers' capacity, so a batch passed back and forth between reader
// and subscription stops allocating once it has grown to a read's size.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::ibkr {

class FrameBatch {
 public:
  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The raw body (before any UTF-8 repair); valid until the batch changes. Precondition: i < size().
  std::string_view body(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + begin, ends_[i] - begin};
  }
  void push_back(std::string_view body) {
    bytes_.append(body);
    ends_.push_back(bytes_.size());
  }
  // Appends the bodies of other from its body `from` on.
  void append(const FrameBatch& other, std::size_t from = 0) {
    for (std::size_t i = from; i < other.size(); ++i) push_back(other.body(i));
  }
  // Whether the batch has grown storage worth handing back.
  bool holds_storage() const { return ends_.capacity() > 0; }
  // The bytes its storage takes, whatever it holds now.
  std::size_t storage_bytes() const { return bytes_.capacity() + ends_.capacity() * sizeof(std::size_t); }
  void clear() {
    bytes_.clear();
    ends_.clear();
  }

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;  // one past each body
};

}  // namespace vantrel::ibkr
