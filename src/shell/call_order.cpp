#include "shell/call_order.hpp"

namespace vantrel::shell {

CallOrder::CallOrder() : disconnects_(runtime::watch<std::uint64_t>(0).first) {}

std::uint64_t CallOrder::next() {
  std::lock_guard lk(mutex_);
  return ++last_call_;
}

std::uint64_t CallOrder::next_disconnect() {
  std::lock_guard lk(mutex_);
  last_disconnect_ = ++last_call_;
  // Under the lock, so the watch's values rise in the order the tickets were taken.
  disconnects_.send(last_disconnect_);
  return last_disconnect_;
}

bool CallOrder::disconnected_after(std::uint64_t call) const {
  std::lock_guard lk(mutex_);
  return last_disconnect_ > call;
}

runtime::WatchReceiver<std::uint64_t> CallOrder::disconnects() const {
  std::lock_guard lk(mutex_);
  return disconnects_.subscribe();
}

}  // namespace vantrel::shell
