#include "runtime/detail/event.hpp"

#include <algorithm>
#include <atomic>
#include <list>
#include <mutex>

#include "runtime/detail/waiter.hpp"

namespace vantrel::runtime::detail {

using Clock = std::chrono::steady_clock;

struct Event::Core {
  std::mutex mutex;
  std::atomic<std::uint64_t> epoch{0};
  std::list<WaiterPtr> waiters;
  // One timer for every wait with a deadline, kept armed across waits: a task that waits on the same
  // deadline again and again (a tick grid) arms it once per deadline, not once per wait. Touched under
  // mutex only; created on the first waiter's executor.
  std::unique_ptr<asio::steady_timer> timer;
  std::optional<Clock::time_point> armed_at;

  // Whoever takes a waiter out of the list completes it; the others find it gone.
  bool take(const WaiterPtr& w) {
    std::lock_guard lk(mutex);
    auto it = std::find(waiters.begin(), waiters.end(), w);
    if (it == waiters.end()) return false;
    waiters.erase(it);
    return true;
  }

  // Under mutex: makes the timer fire no later than t.
  void arm(const std::shared_ptr<Core>& self, const asio::any_io_executor& ex, Clock::time_point t) {
    if (armed_at && *armed_at <= t) return;
    if (!timer) timer = std::make_unique<asio::steady_timer>(ex);
    armed_at = t;
    timer->expires_at(t);  // a wait pending on an earlier arming completes as aborted
    timer->async_wait([weak = std::weak_ptr<Core>(self), t](boost::system::error_code ec) {
      if (auto core = weak.lock(); core && !ec) core->expire(core, t);
    });
  }

  // The timer fired for the arming at t: completes the waiters whose deadline has passed.
  void expire(const std::shared_ptr<Core>& self, Clock::time_point t) {
    std::list<WaiterPtr> late;
    {
      std::lock_guard lk(mutex);
      if (armed_at != t) return;  // re-armed since; that arming's own completion follows
      armed_at.reset();
      const auto now = Clock::now();
      std::optional<Clock::time_point> next;
      for (auto it = waiters.begin(); it != waiters.end();) {
        const auto& d = (*it)->deadline;
        if (d && *d <= now) {
          late.push_back(std::move(*it));
          it = waiters.erase(it);
          continue;
        }
        if (d && (!next || *d < *next)) next = *d;
        ++it;
      }
      if (next) arm(self, timer->get_executor(), *next);
    }
    for (auto& w : late) complete(std::move(w), {}, false);
  }
};

Event::Event() : core_(std::make_shared<Core>()) {}

Event::~Event() {
  std::lock_guard lk(core_->mutex);
  if (core_->timer) core_->timer->cancel();
}

std::uint64_t Event::epoch() const { return core_->epoch.load(); }

void Event::wake_all() {
  std::list<WaiterPtr> woken;
  {
    std::lock_guard lk(core_->mutex);
    core_->epoch.fetch_add(1);
    woken.swap(core_->waiters);
  }
  for (auto& w : woken) complete(std::move(w), {}, true);
}

bool Event::consume(std::uint64_t& consumed) {
  auto now = core_->epoch.load();
  if (now == consumed) return false;
  consumed = now;
  return true;
}

Async<bool> Event::wait(std::uint64_t seen, std::optional<std::chrono::steady_clock::time_point> deadline,
                        OnAbort on_abort) {
  const bool abortable = on_abort == OnAbort::Refuse;
  auto cs = co_await asio::this_coro::cancellation_state;
  if (abortable) throw_if_aborted(cs);
  auto core = core_;
  // GCC 12: named, not a temporary in the co_await; see common/workarounds.hpp.
  auto park = [core, seen, deadline, abortable](WaiterPtr w) {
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
    w->deadline = deadline;
    core->waiters.push_back(w);
    if (deadline) core->arm(core, w->executor, *deadline);
    if (abortable && w->slot.is_connected()) {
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
