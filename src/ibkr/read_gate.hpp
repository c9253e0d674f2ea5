#pragma once
// The reader's bound on what its subscriptions hold unread: above the bound the reader stops reading
// the socket, and it reads on once the bytes are down to half of it. Nothing is dropped for room.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "runtime/async.hpp"
#include "runtime/notify.hpp"

namespace vantrel::ibkr::detail {

class ReadGate {
 public:
  explicit ReadGate(std::size_t bound) : bound_(bound) {}
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;

  std::size_t held() const { return held_.load(); }
  // Any thread.
  void hold(std::size_t n) { held_.fetch_add(n); }
  // Any thread; wakes a waiting reader once the bytes are down to half the bound.
  void release(std::size_t n);
  // Above the bound: the reader must wait for room before it reads again.
  bool full() const { return held_.load() > bound_; }
  // The reader's wait: until the bytes are down to half the bound, or stopping() holds, which is asked
  // again at every wake().
  runtime::Async<void> wait_for_room(std::function<bool()> stopping);
  // Any thread: a waiting reader looks at stopping() again.
  void wake() { wake_.notify(); }

 private:
  bool room() const { return held_.load() <= bound_ / 2; }

  const std::size_t bound_;
  std::atomic<std::size_t> held_{0};
  std::atomic<bool> paused_{false};
  runtime::Notify wake_;
};

// The gate's share of one batch, given back however the batch goes (taken, dropped, released).
class BufferedBytes {
 public:
  BufferedBytes() = default;
  BufferedBytes(std::shared_ptr<ReadGate> gate, std::size_t n) : gate_(std::move(gate)), n_(n) {
    gate_->hold(n_);
  }
  BufferedBytes(BufferedBytes&& o) noexcept : gate_(std::move(o.gate_)), n_(o.n_) {}
  BufferedBytes& operator=(BufferedBytes&& o) noexcept {
    if (this != &o) {
      give_back();
      gate_ = std::move(o.gate_);
      n_ = o.n_;
    }
    return *this;
  }
  BufferedBytes(const BufferedBytes&) = delete;
  BufferedBytes& operator=(const BufferedBytes&) = delete;
  ~BufferedBytes() { give_back(); }

 private:
  void give_back() {
    if (gate_) std::exchange(gate_, nullptr)->release(n_);
  }
  std::shared_ptr<ReadGate> gate_;
  std::size_t n_ = 0;
};

}  // namespace vantrel::ibkr::detail
