#include "ibkr/read_gate.hpp"

namespace vantrel::ibkr::detail {

void ReadGate::release(std::size_t n) {
  const std::size_t left = held_.fetch_sub(n) - n;
  // paused_ is raised before the reader looks at the bytes, so one of the two sees the other.
  if (paused_.load() && left <= bound_ / 2) wake_.notify();
}

runtime::Async<void> ReadGate::wait_for_room(std::function<bool()> stopping) {
  paused_ = true;
  while (!room() && !stopping()) {
    co_await wake_.wait();
  }
  paused_ = false;
}

}  // namespace vantrel::ibkr::detail
