#pragma once
// A fixed-capacity FIFO on a ring buffer: no allocation, values readable as two contiguous runs.
#include <array>
#include <cassert>
#include <cstddef>
#include <span>

namespace vantrel::book {

template <class T, std::size_t Capacity>
class RingQueue {
 public:
  static constexpr std::size_t capacity() { return Capacity; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Precondition: size() < capacity().
  void push_back(T value) {
    assert(size_ < Capacity);
    buf_[(head_ + size_) % Capacity] = value;
    ++size_;
  }
  // Precondition: !empty().
  void pop_front() {
    assert(size_ > 0);
    head_ = (head_ + 1) % Capacity;
    --size_;
  }
  // i-th value, oldest first.
  T operator[](std::size_t i) const { return buf_[(head_ + i) % Capacity]; }

  // The values, oldest first, are first_run() followed by second_run().
  std::span<const T> first_run() const {
    const std::size_t n = size_ < Capacity - head_ ? size_ : Capacity - head_;
    return {buf_.data() + head_, n};
  }
  std::span<const T> second_run() const { return {buf_.data(), size_ - first_run().size()}; }

 private:
  std::array<T, Capacity> buf_{};
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace vantrel::book
