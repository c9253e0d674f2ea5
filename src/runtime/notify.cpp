#include "runtime/notify.hpp"

namespace vantrel::runtime {

void Notify::notify() { event_.wake_all(); }

Async<void> Notify::wait() {
  auto cs = co_await asio::this_coro::cancellation_state;
  detail::throw_if_aborted(cs);
  while (!event_.consume(consumed_)) co_await event_.wait(consumed_);
}

Async<bool> Notify::wait_until(std::chrono::steady_clock::time_point t) {
  auto cs = co_await asio::this_coro::cancellation_state;
  detail::throw_if_aborted(cs);
  for (;;) {
    if (event_.consume(consumed_)) co_return true;
    if (std::chrono::steady_clock::now() >= t) co_return false;
    // A notify racing the deadline still counts: look at the flag once more.
    bool woke = co_await event_.wait(consumed_, t);
    if (!woke) co_return event_.consume(consumed_);
  }
}

}  // namespace vantrel::runtime
