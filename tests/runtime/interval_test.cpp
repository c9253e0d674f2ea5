/*
 * Checks Interval, a fixed-period tick grid anchored at a start time. The first tick is due at the
 * start, and consume moves the deadline to the first grid point strictly after the time given. A
 * stalled loop therefore gets one tick and then rejoins the grid, rather than getting a burst of
 * missed ticks.
 */
#include "runtime/interval.hpp"

#include <gtest/gtest.h>

namespace {
using namespace std::chrono_literals;
using vantrel::runtime::Interval;
using Clock = std::chrono::steady_clock;

// Placed far from the clock's epoch so that times such as t0 - 50ms and t0 - 1ns are valid.
const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(RuntimeInterval, FirstTickIsDueAtStart) {
  Interval iv(100ms, t0);
  EXPECT_EQ(iv.deadline(), t0);
  EXPECT_FALSE(iv.due(t0 - 1ns));
  EXPECT_TRUE(iv.due(t0));
  EXPECT_TRUE(iv.due(t0 + 5s));
}

TEST(RuntimeInterval, ConsumeMovesToFirstGridPointAfterNow) {
  struct Case {
    const char* name;
    Clock::duration taken_at;  // after t0
    Clock::duration next;      // expected deadline after t0
  } cases[] = {
      {"on time", 0ms, 100ms},
      {"slightly late", 30ms, 100ms},
      {"exactly on a later grid point", 200ms, 300ms},
      {"just before a grid point", 299ms, 300ms},
      {"three ticks missed", 350ms, 400ms},
      {"far behind", 10'005ms, 10'100ms},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Interval iv(100ms, t0);
    // For example, taken at 350 ms: the grid points are 100, 200, 300 and 400, and the first
    // strictly after 350 is 400.
    iv.consume(t0 + tc.taken_at);
    EXPECT_EQ(iv.deadline(), t0 + tc.next);
    EXPECT_FALSE(iv.due(t0 + tc.taken_at));
  }
}

TEST(RuntimeInterval, LateTicksStayOnTheGridWithoutBurst) {
  Interval iv(100ms, t0);
  int ticks = 0;
  // A loop that only gets to look every 70 ms, and once stalls for half a second.
  Clock::duration looks[] = {0ms, 70ms, 140ms, 210ms, 710ms, 780ms, 850ms};
  std::vector<Clock::duration> taken;
  for (auto at : looks) {
    if (iv.due(t0 + at)) {
      ++ticks;
      taken.push_back(at);
      iv.consume(t0 + at);
    }
  }
  // 0 -> next 100; 140 -> next 200; 210 -> next 300; 710 (stall) taken once -> next 800; 850 -> next 900.
  std::vector<Clock::duration> want = {0ms, 140ms, 210ms, 710ms, 850ms};
  EXPECT_EQ(taken, want);
  EXPECT_EQ(iv.deadline(), t0 + 900ms);
}

TEST(RuntimeInterval, ConsumeBeforeStartKeepsTheFirstTick) {
  Interval iv(100ms, t0);
  // A time before the start does not move the deadline, which stays at t0.
  iv.consume(t0 - 50ms);
  EXPECT_EQ(iv.deadline(), t0);
}

}  // namespace
