/*
 * Tests aborting and joining tasks. Blockers builds one resource per kind of wait, each already in
 * the state that blocks, and block_cases pairs each resource with a coroutine that waits on it.
 * Each aborted waiter must unwind without running past its wait. Further cases cover a mutex
 * waiter aborted in its queue or racing an unlock, and aborts that come while busy, repeatedly,
 * right after spawn, from many threads or after the end. Joins must complete whether the task
 * returned or threw. The executor tests check block_on's results and rethrows, its refusal inside
 * the pool, two tasks running at once, and an I/O strand that keeps running while the blocking
 * thread is held.
 */
#include "runtime/task.hpp"

#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>
#include <stdexcept>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime_test_util.hpp"

namespace {
using namespace vantrel::runtime;
using namespace vantrel::testing;

// Resources a blocked task can wait on; each case below parks a task on one of them.
struct Blockers {
  // Capacity 4 and nothing is ever sent, so a recv here waits.
  std::pair<Sender<int>, Receiver<int>> empty = channel<int>(4);
  // Capacity 1, and the constructor sends one value into it, so any further send waits.
  std::pair<Sender<int>, Receiver<int>> full = channel<int>(1);
  AsyncMutex<int> mutex;
  // Locked at construction and held for the life of Blockers, so lock() waits. It is declared
  // after mutex, so it is built after mutex and destroyed before it.
  std::optional<AsyncMutex<int>::Guard> held = mutex.try_lock();
  Notify notify;
  // Starts at false and nothing is sent on it, so changed() waits.
  std::pair<WatchSender<bool>, WatchReceiver<bool>> shutdown = watch(false);
  Notify never_notified;
  // A task parked on a Notify that is never fired, used as the target of a join that never
  // completes. never_notified is declared first, so it exists before the task binds it by
  // reference.
  TaskHandle never = spawn([](Notify& n) -> Async<void> { co_await n.wait(); }(never_notified));
  // Checked because a send that failed would leave full with room, and its case would then not
  // block.
  Blockers() { EXPECT_TRUE(block_on_fill()); }
  bool block_on_fill() {
    return block_on([](Sender<int>& tx) -> Async<bool> { co_return co_await tx.send(1); }(full.first));
  }
  // Aborts and joins the never task in the destructor body. That body runs before any member is
  // destroyed, so never_notified still exists while the task unwinds.
  ~Blockers() {
    never.abort();
    EXPECT_TRUE(joined_within(std::move(never)));
  }
};

struct BlockCase {
  const char* name;
  Async<void> (*wait)(Blockers&);
};

const BlockCase block_cases[] = {
    {"recv on an empty channel", [](Blockers& b) -> Async<void> { co_await b.empty.second.recv(); }},
    {"send into a full channel", [](Blockers& b) -> Async<void> { co_await b.full.first.send(2); }},
    {"mutex lock", [](Blockers& b) -> Async<void> { co_await b.mutex.lock(); }},
    {"Notify::wait", [](Blockers& b) -> Async<void> { co_await b.notify.wait(); }},
    {"Notify::wait_until far ahead",
     [](Blockers& b) -> Async<void> { co_await b.notify.wait_until(Clock::now() + 1h); }},
    {"watch changed", [](Blockers& b) -> Async<void> { co_await b.shutdown.second.changed(); }},
    {"join of a task that never ends", [](Blockers& b) -> Async<void> { co_await b.never.join(); }},
    {"asio timer", [](Blockers&) -> Async<void> { co_await sleep_for(1h); }},
};

TEST(RuntimeTaskAbort, EndsATaskBlockedInEachKindOfWait) {
  for (const auto& tc : block_cases) {
    SCOPED_TRACE(tc.name);
    Blockers b;
    std::atomic<bool> parked{false}, resumed{false}, unwound{false};
    auto h = spawn([](const BlockCase* tc, Blockers& b, std::atomic<bool>& parked, std::atomic<bool>& resumed,
                      std::atomic<bool>& unwound) -> Async<void> {
      UnwindFlag guard{&unwound};
      parked = true;
      // The abort must end the task here. resumed staying false shows the wait did not return, and
      // unwound shows the frame was destroyed and its UnwindFlag ran.
      co_await tc->wait(b);
      resumed = true;
    }(&tc, b, parked, resumed, unwound));
    ASSERT_TRUE(eventually([&] { return parked.load(); }));
    std::this_thread::sleep_for(20ms);  // let it reach the wait
    EXPECT_FALSE(h.finished());
    h.abort();
    EXPECT_TRUE(joined_within(std::move(h)));
    EXPECT_FALSE(resumed.load());
    EXPECT_TRUE(unwound.load());
  }
}

TEST(RuntimeTaskAbort, AbortedWaiterNeverTakesTheMutexLater) {
  AsyncMutex<int> m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::atomic<bool> got{false};
  auto h = spawn([](AsyncMutex<int>& m, std::atomic<bool>& got) -> Async<void> {
    auto g = co_await m.lock();
    got = true;
  }(m, got));
  // Waits until the task is queued on the mutex, so the abort hits a queued waiter and not one
  // that has not arrived yet.
  ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
  h.abort();
  EXPECT_TRUE(joined_within(std::move(h)));
  // waiting() back at 0 shows the abort removed the queue entry. Releasing the held guard
  // afterwards must then leave the lock free instead of handing it to the aborted task.
  EXPECT_EQ(m.waiting(), 0u);
  held.reset();
  EXPECT_FALSE(got.load());
  EXPECT_TRUE(m.try_lock().has_value()) << "the lock went to an aborted waiter";
}

TEST(RuntimeTaskAbort, AbortRacingTheHandOverLeavesTheMutexFree) {
  // Unlock and abort land together: whoever wins, the mutex must end up free.
  for (int i = 0; i < 300; ++i) {
    AsyncMutex<int> m;
    auto held = m.try_lock();
    auto h = spawn([](AsyncMutex<int>& m) -> Async<void> {
      auto g = co_await m.lock();
      ++*g;
      co_await sleep_for(1h);  // holds the lock until aborted
    }(m));
    ASSERT_TRUE(eventually([&] { return m.waiting() == 1; }));
    // Releases on another thread while this thread aborts, so the hand-over to the waiter and its
    // abort land in either order across the 300 rounds.
    std::thread t([&] { held.reset(); });
    h.abort();
    t.join();
    ASSERT_TRUE(joined_within(std::move(h))) << "iteration " << i;
    ASSERT_TRUE(m.try_lock().has_value()) << "iteration " << i;
  }
}

TEST(RuntimeTaskAbort, AbortWhileBusyEndsAtTheNextWait) {
  // The abort arrives while the task is not waiting at all; it must not be lost.
  std::atomic<bool> go{false}, passed{false};
  Notify n;
  // Spins without awaiting until go is set, so the abort below arrives while the body is running
  // and not while it waits.
  auto h = spawn([](std::atomic<bool>& go, std::atomic<bool>& passed, Notify& n) -> Async<void> {
    while (!go.load()) std::this_thread::yield();
    co_await n.wait();
    passed = true;
  }(go, passed, n));
  std::this_thread::sleep_for(20ms);
  h.abort();
  std::this_thread::sleep_for(20ms);
  go = true;
  // The abort must have been kept and must end the task at its first wait after go, so passed
  // stays false.
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_FALSE(passed.load());
}

TEST(RuntimeTaskAbort, AbortedTaskStopsAtEveryLaterWait) {
  // A body that swallows the first cancellation still cannot wait again: the abort sticks.
  std::atomic<int> caught{0};
  std::atomic<bool> parked{false};
  auto h = spawn([](std::atomic<int>& caught, std::atomic<bool>& parked) -> Async<void> {
    Notify n;
    parked = true;
    try {
      co_await n.wait();
    } catch (const boost::system::system_error&) {
      ++caught;
    }
    n.notify();  // even a wait that could return at once refuses now
    try {
      co_await n.wait();
    } catch (const boost::system::system_error&) {
      ++caught;
    }
    // A third wait after both catches. The join succeeding shows that this wait is refused as
    // well.
    co_await sleep_for(1h);
  }(caught, parked));
  ASSERT_TRUE(eventually([&] { return parked.load(); }));
  std::this_thread::sleep_for(10ms);
  h.abort();
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(caught.load(), 2);
}

TEST(RuntimeTaskAbort, AbortRightAfterSpawnStillEnds) {
  for (int i = 0; i < 200; ++i) {
    // Aborts at once, possibly before the task has first run. The 200 rounds vary that timing.
    auto h = spawn([]() -> Async<void> { co_await sleep_for(1h); }());
    h.abort();
    ASSERT_TRUE(joined_within(std::move(h))) << "iteration " << i;
  }
}

TEST(RuntimeTaskAbort, AbortOfAFinishedTaskIsHarmless) {
  std::atomic<int> runs{0};
  // The body runs exactly once. The two aborts after it has finished must not rerun it, and must
  // not stop the handle from reporting finished or joining.
  auto h = spawn([](std::atomic<int>& runs) -> Async<void> {
    ++runs;
    co_return;
  }(runs));
  ASSERT_TRUE(eventually([&] { return h.finished(); }));
  h.abort();
  h.abort();
  EXPECT_TRUE(h.finished());
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(runs.load(), 1);
}

TEST(RuntimeTaskAbort, ConcurrentAbortsFromManyThreads) {
  auto h = spawn([]() -> Async<void> { co_await sleep_for(1h); }());
  std::vector<std::thread> ts;
  // Eight threads call abort on the one handle, captured by reference, at the same time. The task
  // must still end and be joined once.
  for (int i = 0; i < 8; ++i) ts.emplace_back([&] { h.abort(); });
  for (auto& t : ts) t.join();
  EXPECT_TRUE(joined_within(std::move(h)));
}

TEST(RuntimeTaskJoin, CompletesHoweverTheTaskEnded) {
  struct Case {
    const char* name;
    Async<void> (*body)();
  } cases[] = {
      {"returns", []() -> Async<void> { co_return; }},
      {"returns after waiting", []() -> Async<void> { co_await sleep_for(5ms); }},
      {"throws",
       []() -> Async<void> {
         co_await sleep_for(1ms);
         throw std::runtime_error("boom");
       }},
      {"throws before any wait",
       []() -> Async<void> {
         throw std::runtime_error("boom");
         // The unreachable co_return only makes the lambda a coroutine, so the exception is thrown
         // inside the task and not at the call.
         co_return;
       }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto h = spawn(tc.body());
    ASSERT_TRUE(eventually([&] { return h.finished(); }));
    EXPECT_TRUE(joined_within(std::move(h)));
  }
}

TEST(RuntimeTaskJoin, JoinFromAnotherTaskWaitsForTheEnd) {
  Notify release;
  std::atomic<bool> ended{false};
  auto worker = spawn([](Notify& release, std::atomic<bool>& ended) -> Async<void> {
    co_await release.wait();
    ended = true;
  }(release, ended));
  std::atomic<bool> joined{false};
  // The worker's handle moves into the joiner. The joiner records whether the worker had ended at
  // the moment its join returned.
  auto joiner = spawn([](TaskHandle w, std::atomic<bool>& ended, std::atomic<bool>& joined) -> Async<void> {
    co_await w.join();
    joined = ended.load();
  }(std::move(worker), ended, joined));
  // The joiner must still be waiting, because the worker is blocked on release.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(joiner.finished());
  release.notify();
  EXPECT_TRUE(joined_within(std::move(joiner)));
  EXPECT_TRUE(joined.load()) << "join completed before the task ended";
}

TEST(RuntimeTask, SpawnDetachedSwallowsExceptionsAndPoolKeepsWorking) {
  for (int i = 0; i < 8; ++i)
    spawn_detached([]() -> Async<void> {
      throw std::runtime_error("x");
      co_return;
    }());
  EXPECT_EQ(block_on([]() -> Async<int> { co_return 7; }()), 7);
}

TEST(RuntimeExecutor, BlockOnReturnsValuesAndRethrows) {
  EXPECT_EQ(block_on([]() -> Async<std::string> {
              co_await sleep_for(1ms);
              co_return "done";
            }()),
            "done");
  EXPECT_THROW(block_on([]() -> Async<void> {
                 co_await sleep_for(1ms);
                 throw std::runtime_error("inner");
               }()),
               std::runtime_error);
}

// block_on called from a task on the pool must throw logic_error instead of blocking a pool
// thread. The outer task reports whether it did.
TEST(RuntimeExecutor, BlockOnInsideThePoolIsRefused) {
  bool refused = block_on([]() -> Async<bool> {
    try {
      block_on([]() -> Async<void> { co_return; }());
    } catch (const std::logic_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(refused);
}

TEST(RuntimeExecutor, PoolRunsAtLeastTwoTasksAtOnce) {
  // Each task blocks its thread until it has seen the other: only a second thread lets both see.
  std::atomic<int> arrived{0}, saw_other{0};
  auto body = [](std::atomic<int>& arrived, std::atomic<int>& saw_other) -> Async<void> {
    ++arrived;
    auto end = Clock::now() + 2s;
    while (arrived.load() < 2 && Clock::now() < end) std::this_thread::yield();
    if (arrived.load() == 2) ++saw_other;
    co_return;
  };
  auto a = spawn(body(arrived, saw_other));
  auto b = spawn(body(arrived, saw_other));
  EXPECT_TRUE(joined_within(std::move(a), 5s));
  EXPECT_TRUE(joined_within(std::move(b), 5s));
  EXPECT_EQ(saw_other.load(), 2);
}

TEST(RuntimeExecutor, WorkHeldOnTheBlockingThreadDoesNotHoldUpTheIOThread) {
  HeldBlockingThread held;
  // use_future turns completion of the empty post into a future. It must be ready within 30 s
  // while the blocking thread is held.
  auto on_io = asio::post(make_io_strand(), asio::use_future);
  EXPECT_EQ(on_io.wait_for(30s), std::future_status::ready);
}

}  // namespace
