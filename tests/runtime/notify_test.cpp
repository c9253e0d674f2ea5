#include "runtime/notify.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime_test_util.hpp"

namespace {
using namespace vantrel::runtime;
using namespace vantrel::testing;

Async<bool> wait_for(Notify& n, Clock::duration d) { co_return co_await n.wait_until(Clock::now() + d); }

TEST(RuntimeNotify, NotifyBeforeWaitIsRememberedOnce) {
  Notify n;
  n.notify();
  n.notify();
  block_on(n.wait());  // would hang if the flag had been lost
  EXPECT_FALSE(block_on(wait_for(n, 30ms))) << "two notifies were remembered twice";
}

TEST(RuntimeNotify, WaitUntilTimesOut) {
  Notify n;
  auto start = Clock::now();
  EXPECT_FALSE(block_on(wait_for(n, 50ms)));
  EXPECT_GE(Clock::now() - start, 50ms);
}

TEST(RuntimeNotify, WaitUntilInThePast) {
  struct Case {
    const char* name;
    bool flagged;
  } cases[] = {{"flag set", true}, {"flag clear", false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Notify n;
    if (tc.flagged) n.notify();
    EXPECT_EQ(block_on(n.wait_until(Clock::now() - 1s)), tc.flagged);
  }
}

// A wait woken by a notify leaves its deadline behind; the next wait must still end at its own deadline,
// whether that lies before, at or after the one left behind.
TEST(RuntimeNotify, EachWaitEndsAtItsOwnDeadline) {
  struct Case {
    const char* name;
    Clock::duration first;   // the deadline of a wait that a notify ends after 20 ms
    Clock::duration second;  // the deadline of the wait after it, with no notify
  } cases[] = {
      {"the same deadline again", 300ms, 300ms},
      {"an earlier deadline", 5s, 60ms},
      {"a later deadline", 300ms, 600ms},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Notify n;
    const auto start = Clock::now();
    std::thread notifier([&] {
      std::this_thread::sleep_for(20ms);
      n.notify();
    });
    EXPECT_TRUE(block_on(n.wait_until(start + tc.first)));
    notifier.join();
    std::atomic<int> woke{-1};
    auto second = spawn([](Notify& n, Clock::time_point t, std::atomic<int>& woke) -> Async<void> {
      woke = co_await n.wait_until(t) ? 1 : 0;
    }(n, start + tc.second, woke));
    ASSERT_TRUE(joined_within(std::move(second), tc.second + 2s)) << "the wait outlived its deadline";
    EXPECT_EQ(woke.load(), 0);
    EXPECT_GE(Clock::now() - start, tc.second);
  }
}

TEST(RuntimeNotify, WakesAWaiterFromAnotherThread) {
  Notify n;
  std::atomic<int> result{-1};
  auto h = spawn([](Notify& n, std::atomic<int>& result) -> Async<void> {
    bool woke = co_await n.wait_until(Clock::now() + 1h);
    result = woke ? 1 : 0;
  }(n, result));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);
  std::thread([&] { n.notify(); }).join();
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(result.load(), 1);
}

TEST(RuntimeNotify, NoWakeIsLostUnderConcurrentNotifies) {
  // Every notify after the waiter's last look must wake it again; count rounds to be sure
  // the waiter keeps up with a notifier that always waits for an acknowledgement.
  Notify n, ack;
  const int rounds = 2000;
  auto waiter = spawn([](Notify& n, Notify& ack) -> Async<void> {
    for (int i = 0; i < rounds; ++i) {
      co_await n.wait();
      ack.notify();
    }
  }(n, ack));
  auto notifier = spawn([](Notify& n, Notify& ack) -> Async<void> {
    for (int i = 0; i < rounds; ++i) {
      n.notify();
      co_await ack.wait();
    }
  }(n, ack));
  EXPECT_TRUE(joined_within(std::move(waiter), 20s));
  EXPECT_TRUE(joined_within(std::move(notifier), 20s));
}

}  // namespace
