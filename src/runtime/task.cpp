#include "runtime/task.hpp"

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "runtime/detail/event.hpp"
#include "runtime/executor.hpp"

namespace vantrel::runtime {

namespace detail {
struct TaskState {
  explicit TaskState(PoolStrand s) : strand(std::move(s)) {}
  PoolStrand strand;
  // signal and ended_on_strand are touched on the strand only: the coroutine runs there, so
  // an emit never races the slot's use by the operation being awaited.
  asio::cancellation_signal signal;
  bool ended_on_strand = false;
  std::atomic<bool> finished{false};
  Event ended;
};

namespace {
Async<void> run_task(Async<void> body) {
  try {
    co_await std::move(body);
  } catch (...) {
    // However the body ended, the task has ended; join() does not tell the ways apart.
  }
  // co_spawn's own frame re-checks the cancellation state on its way out and would throw past
  // us when the body never suspended; one unchecked switch of context keeps it quiet.
  co_await asio::this_coro::throw_if_cancelled(false);
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}
}  // namespace
}  // namespace detail

TaskHandle::~TaskHandle() = default;

void TaskHandle::abort() {
  if (!state_ || state_->finished.load()) return;
  auto st = state_;
  asio::dispatch(st->strand, [st] {
    if (!st->ended_on_strand) st->signal.emit(asio::cancellation_type::terminal);
  });
}

Async<void> TaskHandle::join() {
  auto st = state_;
  if (!st) co_return;
  for (;;) {
    auto seen = st->ended.epoch();
    if (st->finished.load()) co_return;
    co_await st->ended.wait(seen);
  }
}

Async<bool> TaskHandle::join_until(std::chrono::steady_clock::time_point deadline) {
  auto st = state_;
  if (!st) co_return true;
  for (;;) {
    auto seen = st->ended.epoch();
    if (st->finished.load()) co_return true;
    auto waiting = st->ended.wait(seen, deadline, detail::Event::OnAbort::Ignore);
    if (!co_await std::move(waiting)) co_return st->finished.load();
  }
}

bool TaskHandle::finished() const { return !state_ || state_->finished.load(); }

TaskHandle spawn(Async<void> body) { return spawn(make_pool_strand(), std::move(body)); }

TaskHandle spawn(PoolStrand strand, Async<void> body) {
  auto st = std::make_shared<detail::TaskState>(std::move(strand));
  asio::co_spawn(st->strand, detail::run_task(std::move(body)),
                 asio::bind_cancellation_slot(st->signal.slot(),
                                              asio::bind_executor(st->strand, [st](std::exception_ptr) {
                                                st->ended_on_strand = true;
                                                st->finished.store(true);
                                                st->ended.wake_all();
                                              })));
  return TaskHandle(st);
}

void spawn_detached(Async<void> body) {
  // A strand, not the bare pool: the runtime's waits resume and clear their cancellation slots on the
  // coroutine's executor, which is safe only when that executor runs one thing at a time.
  asio::co_spawn(make_pool_strand(), std::move(body), [](std::exception_ptr) {});
}

}  // namespace vantrel::runtime
