#include "shell/call_order.hpp"

namespace vantrel::shell {

CallOrder::CallOrder()
    : disconnects_(runtime::watch<std::uint64_t>(0).first), turns_(runtime::watch<std::uint64_t>(0).first) {}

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

std::uint64_t CallOrder::next_start() {
  std::lock_guard lk(mutex_);
  open_turns_.insert(++last_call_);
  return last_call_;
}

bool CallOrder::disconnected_after(std::uint64_t call) const {
  std::lock_guard lk(mutex_);
  return last_disconnect_ > call;
}

runtime::WatchReceiver<std::uint64_t> CallOrder::disconnects() const {
  std::lock_guard lk(mutex_);
  return disconnects_.subscribe();
}

bool CallOrder::turn_of(std::uint64_t call) const {
  std::lock_guard lk(mutex_);
  return open_turns_.empty() || *open_turns_.begin() >= call;
}

runtime::Async<void> CallOrder::wait_turn(std::uint64_t call) const {
  // Subscribed before the first look: a turn that ends between the look and the wait still wakes it.
  runtime::WatchReceiver<std::uint64_t> turns = [this] {
    std::lock_guard lk(mutex_);
    return turns_.subscribe();
  }();
  while (!turn_of(call))
    if (!co_await turns.changed()) co_return;  // the order is gone: nothing is left to wait for
}

void CallOrder::end_turn(std::uint64_t call) {
  std::lock_guard lk(mutex_);
  if (open_turns_.erase(call) > 0) turns_.send(call);
}

}  // namespace vantrel::shell
