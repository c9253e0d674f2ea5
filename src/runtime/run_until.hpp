#pragma once
// Work that may be cut off: it runs as a task of its own and is waited for until it ends, a stop is asked or
// a deadline passes, whichever comes first. Cut off, the task is aborted and awaited before the caller goes
// on, so whatever the work had opened (a socket, a request's route) is gone by then.
//
// Flow: co_await run_until(strand, work, until) with an Until that names the deadline, the stop, or both.
// The result is the work's value when it has one, also one that came in with the cut (the caller decides
// whether a stop outweighs it), and none when the work was cut off first. What the work throws is rethrown
// to the caller, unless the work was being cut off anyway. An abort of the caller aborts the work too, and
// the abort reaches the caller's frames only once the work has ended as well (a run_until inside work that
// another one cuts is cut with it, and the outer one's answer still comes after both works' ends); work
// that ignores its abort is waited for at most ABORTED_WORK_GRACE.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/async.hpp"
#include "runtime/executor.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"

namespace vantrel::runtime {

class Until;
template <class T>
Async<std::optional<T>> run_until(PoolStrand strand, Async<T> work, Until until);

// How long an aborted caller waits for the work it cut to end. Work ends at its next wait once aborted, so
// this bounds only work that ignores its abort.
inline constexpr std::chrono::seconds ABORTED_WORK_GRACE{5};

// What cuts the wait short. Not an aggregate on purpose: see common/workarounds.hpp (GCC 12 and aggregate
// temporaries in a co_await expression), since it is made inside the caller's co_await.
class Until {
 public:
  static Until at(std::chrono::steady_clock::time_point deadline) {
    Until u;
    u.deadline_ = deadline;
    return u;
  }
  // Stops once `stop` holds for the watch's value, looked at before the first wait and after every change.
  // The receiver must outlive the wait.
  template <class S, class Stop>
  static Until watching(WatchReceiver<S>& watch, Stop stop) {
    Until u;
    u.stopped_ = [&watch, stop]() mutable { return stop(watch.borrow_and_update()); };
    u.on_change_ = [&watch](std::shared_ptr<Notify> wake) { watch.set_notify(std::move(wake)); };
    return u;
  }

 private:
  Until() = default;
  template <class T>
  friend Async<std::optional<T>> run_until(PoolStrand strand, Async<T> work, Until until);

  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::function<bool()> stopped_;
  std::function<void(std::shared_ptr<Notify>)> on_change_;
};

namespace detail {

template <class T>
struct WorkEnd {
  std::optional<T> value;
  std::exception_ptr error;
};

// Whatever way the work ends, the end is set before the wake, so the woken waiter finds it.
template <class T>
Async<void> end_into(Async<T> work, std::shared_ptr<OneShot<WorkEnd<T>>> end, std::shared_ptr<Notify> wake) {
  WorkEnd<T> ended;
  try {
    ended.value.emplace(co_await std::move(work));
  } catch (...) {
    ended.error = std::current_exception();
  }
  end->set(std::move(ended));
  wake->notify();
}

}  // namespace detail

template <class T>
Async<std::optional<T>> run_until(PoolStrand strand, Async<T> work, Until until) {
  auto end = std::make_shared<OneShot<detail::WorkEnd<T>>>();
  auto wake = std::make_shared<Notify>();
  if (until.on_change_) until.on_change_(wake);
  auto task = spawn(std::move(strand), detail::end_into(std::move(work), end, wake));
  bool cut = false;
  std::exception_ptr aborted;  // our own abort, passed on once the work has ended
  try {
    while (!end->is_set()) {
      if ((until.stopped_ && until.stopped_()) ||
          (until.deadline_ && std::chrono::steady_clock::now() >= *until.deadline_)) {
        cut = true;
        break;
      }
      if (until.deadline_) {
        auto waiting = wake->wait_until(*until.deadline_);
        (void)co_await std::move(waiting);
      } else {
        auto waiting = wake->wait();
        co_await std::move(waiting);
      }
    }
    if (cut) task.abort();
    auto joining = task.join();
    co_await std::move(joining);
  } catch (...) {
    aborted = std::current_exception();
  }
  if (aborted) {
    task.abort();
    // Every wait of ours refuses once we are aborted, and Asio's co_await checks the abort too: both are
    // off for this one wait, which the abort does not end, and on again before the abort goes on.
    const bool checked = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto ending = task.join_until(std::chrono::steady_clock::now() + ABORTED_WORK_GRACE);
    (void)co_await std::move(ending);
    co_await asio::this_coro::throw_if_cancelled(checked);
    std::rethrow_exception(aborted);
  }
  // Set on every way the task can end but one: an abort that came before the task first ran.
  if (!end->is_set()) co_return std::nullopt;
  auto ending = end->wait();
  detail::WorkEnd<T> ended = co_await std::move(ending);
  if (ended.value) co_return std::move(ended.value);
  if (!cut && ended.error) std::rethrow_exception(ended.error);
  co_return std::nullopt;
}

}  // namespace vantrel::runtime
