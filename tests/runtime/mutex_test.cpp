/*
 * Tests AsyncMutex<T>, a coroutine lock that owns a value reached through a guard, and AsyncLock.
 * Tasks lock with co_await lock(), while try_lock returns an optional guard that is empty while
 * the lock is held. Resetting or destroying the guard releases the lock and hands it to the
 * waiters in arrival order.
 */
#include "runtime/mutex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <vector>

#include "runtime_test_util.hpp"

namespace {
using namespace vantrel::runtime;
using namespace vantrel::testing;

// inside counts current holders and max_inside records the most seen at once, which must stay 1.
struct Shared {  // plain on purpose: only the lock protects it
  long count = 0;
  int inside = 0;
  int max_inside = 0;
};

TEST(RuntimeMutex, ExclusionUnderContention) {
  AsyncMutex<Shared> m;
  const int tasks = 32, rounds = 300;
  std::vector<TaskHandle> hs;
  for (int t = 0; t < tasks; ++t) {
    hs.push_back(spawn([](AsyncMutex<Shared>& m) -> Async<void> {
      for (int i = 0; i < rounds; ++i) {
        auto g = co_await m.lock();
        g->max_inside = std::max(g->max_inside, ++g->inside);
        // The read, the yield and then the write of c + 1 mean that another task getting in
        // between would lose an increment, leaving count below tasks * rounds.
        long c = g->count;
        // Yield inside the critical section so that other tasks get the chance to barge in.
        auto ex = co_await asio::this_coro::executor;
        co_await asio::post(ex, asio::use_awaitable);
        g->count = c + 1;
        --g->inside;
      }
    }(m)));
  }
  for (auto& h : hs) ASSERT_TRUE(joined_within(std::move(h), 30s));
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ((*g)->count, long{tasks} * rounds);
  EXPECT_EQ((*g)->max_inside, 1);
}

TEST(RuntimeMutex, WaitersAreServedInArrivalOrder) {
  AsyncMutex<std::vector<int>> m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(m.try_lock().has_value());
  std::vector<TaskHandle> hs;
  for (int i = 0; i < 6; ++i) {
    hs.push_back(spawn([](AsyncMutex<std::vector<int>>& m, int id) -> Async<void> {
      auto g = co_await m.lock();
      g->push_back(id);
    }(m, i)));
    // Each task is spawned only after the one before shows in waiting(), so the arrival order is 0
    // to 5.
    ASSERT_TRUE(eventually([&] { return m.waiting() == std::size_t(i + 1); }));
  }
  // Releasing the held guard hands the lock on, and each waiter passes it to the next in turn.
  held.reset();
  EXPECT_TRUE(eventually([&] { return m.waiting() == 0; }));
  for (auto& h : hs) ASSERT_TRUE(joined_within(std::move(h)));
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(RuntimeMutex, GuardReleasesOnMoveAndDestruction) {
  AsyncMutex<int> m(41);
  {
    auto g = block_on(m.lock());
    ++*g;
    // The moved-to guard keeps the lock held. Destroying both at the end of the scope releases it
    // exactly once, so the increment stays visible.
    auto moved = std::move(g);
    EXPECT_FALSE(m.try_lock().has_value());
  }
  auto g = m.try_lock();
  ASSERT_TRUE(g);
  EXPECT_EQ(**g, 42);
}

TEST(RuntimeMutex, AsyncLockWaitsForTheHolder) {
  AsyncLock lock;
  // The held guard makes the spawned lock wait until held is reset.
  auto held = lock.try_lock();
  std::atomic<bool> got{false};
  auto h = spawn([](AsyncLock& l, std::atomic<bool>& got) -> Async<void> {
    auto g = co_await l.lock();
    got = true;
  }(lock, got));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(got.load());
  held.reset();
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_TRUE(got.load());
}

}  // namespace
