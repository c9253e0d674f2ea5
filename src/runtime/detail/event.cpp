#include "runtime/detail/event.hpp"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>

#include "runtime/detail/waiter.hpp"

namespace vantrel::runtime::detail {

struct Event::Core {
  std::mutex mutex;
  std::atomic<std::uint64_t> epoch{0};
  std::list<WaiterPtr> waiters;

  // Whoever takes a waiter out of the list completes it; the others find it gone.
  bool take(const WaiterPtr& w) {
    std::lock_guard lk(mutex);
    auto it = std::find(waiters.begin(), waiters.end(), w);
    if (it == waiters.end()) return false;
    waiters.erase(it);
    if (w->timer) w->timer->cancel();
    return true;
  }
};

Event::Event() : core_(std::make_shared<Core>()) {}

std::uint64_t Event::epoch() const { return core_->epoch.load(); }

void Event::wake_all() {
  std::list<WaiterPtr> woken;
  {
    std::lock_guard lk(core_->mutex);
    core_->epoch.fetch_add(1);
    woken.swap(core_->waiters);
    for (auto& w : woken)
      if (w->timer) w->timer->cancel();
  }
  for (auto& w : woken) complete(std::move(w), {}, true);
}

bool Event::consume(std::uint64_t& consumed) {
  auto now = core_->epoch.load();
  if (now == consumed) return false;
  consumed = now;
  return true;
}

Async<bool> Event::wait(std::uint64_t seen, std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto cs = co_await asio::this_coro::cancellation_state;
  throw_if_aborted(cs);
  auto core = core_;
  // GCC 12: named, not a temporary in the co_await; see common/workarounds.hpp.
  auto park = [core, seen, deadline](WaiterPtr w) {
    std::unique_lock lk(core->mutex);
    if (core->epoch.load() != seen) {
      lk.unlock();
      complete(std::move(w), {}, true);
      return;
    }
    if (deadline && *deadline <= std::chrono::steady_clock::now()) {
      lk.unlock();
      complete(std::move(w), {}, false);
      return;
    }
    core->waiters.push_back(w);
    if (deadline) {
      // Every call on the timer object happens under core->mutex; its handler never touches it.
      w->timer = std::make_unique<asio::steady_timer>(executor(), *deadline);
      w->timer->async_wait([core, w](boost::system::error_code ec) {
        if (!ec && core->take(w)) complete(w, {}, false);
      });
    }
    if (w->slot.is_connected()) {
      w->slot.assign([core, w](asio::cancellation_type) {
        if (core->take(w)) complete(w, asio::error::operation_aborted, false);
      });
    }
  };
  auto op = suspend(std::move(park));
  bool woke = co_await std::move(op);
  co_return woke;
}

}  // namespace vantrel::runtime::detail
