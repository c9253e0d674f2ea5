#pragma once
// Tasks on the pool that can be aborted and awaited.
#include <chrono>
#include <memory>

#include "runtime/async.hpp"
#include "runtime/executor.hpp"

namespace vantrel::runtime {

namespace detail {
struct TaskState;
}

class TaskHandle {  // move-only
 public:
  TaskHandle() = default;
  TaskHandle(TaskHandle&&) noexcept = default;
  TaskHandle& operator=(TaskHandle&&) noexcept = default;
  TaskHandle(const TaskHandle&) = delete;
  TaskHandle& operator=(const TaskHandle&) = delete;
  ~TaskHandle();  // does not stop the task

  // The task ends at its next wait: the awaited operation completes as cancelled and the coroutine
  // unwinds (RAII guards release). Thread-safe, idempotent, no-op once finished. A task that is
  // running when asked gets it at its next suspension; from then on every wait of ours refuses.
  void abort();
  // Completes once the task has ended, however it ended (finished, aborted, threw). May be awaited once.
  Async<void> join();
  // Like join(), but an abort of the caller does not end it: true once the task has ended, false when the
  // deadline came first (a task that ignores its abort). For a caller that has cut the task and must see it
  // gone even while it is aborted itself; that caller turns its own check off for the co_await
  // (asio::this_coro::throw_if_cancelled(false)), as run_until does. May follow a join() an abort ended.
  Async<bool> join_until(std::chrono::steady_clock::time_point deadline);
  bool finished() const;
  bool valid() const { return state_ != nullptr; }

 private:
  friend TaskHandle spawn(PoolStrand strand, Async<void> body);
  explicit TaskHandle(std::shared_ptr<detail::TaskState> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// On executor(), on a strand of its own. An exception escaping body ends the task and is swallowed.
TaskHandle spawn(Async<void> body);
// On the given strand, shared with other work: tasks that hand items to one another there wake each
// other without crossing threads.
TaskHandle spawn(PoolStrand strand, Async<void> body);
// Nobody keeps a handle; on a strand of its own like spawn(). An escaping exception is swallowed.
void spawn_detached(Async<void> body);

}  // namespace vantrel::runtime
