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
    auto waiting = wake_.wait();  // GCC 12: named co_await operand, see common/workarounds.hpp
    co_await std::move(waiting);
  }
  paused_ = false;
}

}  // namespace vantrel::ibkr::detail
