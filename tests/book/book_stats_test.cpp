/*
 * Checks the book statistics one update_stats call at a time. Each call takes bid and ask levels
 * plus an optional best bid, and the tests read both the returned snapshot and the BookStats
 * fields it leaves behind. Pressure and cumulative delta come from the level totals, and the
 * z-score comes from the window of past pressures. Up and down ticks come from moves of the best
 * bid. The last tests cover the ring queue's two runs and the folds that chain across runs.
 */
#include "book/book_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace vantrel::book {
namespace {

// Each total becomes one level with a single maker X holding it. Prices start at 10.01, because
// the increment runs before the push.
std::vector<AggregatedLevel> levels(std::initializer_list<std::int64_t> totals) {
  std::vector<AggregatedLevel> out;
  double price = 10.0;
  for (auto t : totals) out.push_back(AggregatedLevel{price += 0.01, t, {{"X", t}}});
  return out;
}

// One step with the pressure bid/ask (ask > 0), no best bid.
StatsSnapshot step_pressure(BookStats& s, std::int64_t bid, std::int64_t ask) {
  return update_stats(s, levels({bid}), levels({ask}), std::nullopt);
}

TEST(BookStats, PressureAndDeltaOfOneStep) {
  struct Case {
    const char* name;
    std::vector<AggregatedLevel> bids, asks;
    double pressure;
    double delta;
  };
  // Pressure is bid total over ask total, or 1.0 when the ask total is not above 0. The delta
  // grows by (bid - ask) / (bid + ask) only when that sum is above 0. For example, bids 100 + 200
  // against asks 60 + 40 give 300 / 100 = 3.0 and 200 / 400 = 0.5. Bid 0 against ask 50 gives 0.0
  // and -1.0.
  const Case cases[] = {
      {"bid 300 over ask 100", levels({100, 200}), levels({60, 40}), 3.0, 0.5},
      {"bid 100 over ask 300", levels({100}), levels({300}), 1.0 / 3.0, -0.5},
      {"no ask levels: fallback, delta grows by 1", levels({70, 30}), {}, 1.0, 1.0},
      {"no levels at all: fallback, delta unchanged", {}, {}, 1.0, 0.0},
      {"bid total 0", {}, levels({50}), 0.0, -1.0},
      {"negative ask total: fallback", levels({10}), levels({-20}), 1.0, 0.0},
      {"negative bid total: negative pressure, total below 0 leaves delta", levels({-50}), levels({20}), -2.5,
       0.0},
      {"every given level counts", levels({1, 2, 3}), levels({3}), 2.0, 1.0 / 3.0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    BookStats stats;
    const auto snap = update_stats(stats, tc.bids, tc.asks, std::nullopt);
    EXPECT_DOUBLE_EQ(snap.pressure, tc.pressure);
    EXPECT_DOUBLE_EQ(snap.cumulative_delta, tc.delta);
    EXPECT_DOUBLE_EQ(stats.cumulative_delta, tc.delta);
    // A single step never has a z-score, yet its pressure, fallback included, still enters the
    // history.
    EXPECT_FALSE(snap.pressure_z);
    ASSERT_EQ(stats.pressure_history.size(), 1u);
    EXPECT_DOUBLE_EQ(stats.pressure_history[0], tc.pressure);
  }
}

TEST(BookStats, TotalsWrapLikeTwosComplement) {
  const std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
  BookStats stats;
  // Bid total wraps to INT64_MIN; bid + ask wraps below 0, so the delta stays.
  const auto snap = update_stats(stats, levels({I64_MAX, 1}), levels({1}), std::nullopt);
  // The pressure is INT64_MIN divided by the ask total 1, which is exactly -2^63 as a double.
  EXPECT_EQ(snap.pressure, -9223372036854775808.0);
  EXPECT_EQ(snap.cumulative_delta, 0.0);
}

// The delta is a running sum across calls: +0.5, +0.5, -0.5, then nothing for an empty book, then
// 10 / 10 = 1.0 for a lone bid, ending at 1.5.
TEST(BookStats, CumulativeDeltaAccumulates) {
  BookStats stats;
  EXPECT_DOUBLE_EQ(step_pressure(stats, 300, 100).cumulative_delta, 0.5);
  EXPECT_DOUBLE_EQ(step_pressure(stats, 300, 100).cumulative_delta, 1.0);
  EXPECT_DOUBLE_EQ(step_pressure(stats, 100, 300).cumulative_delta, 0.5);
  EXPECT_DOUBLE_EQ(update_stats(stats, {}, {}, std::nullopt).cumulative_delta, 0.5);
  EXPECT_DOUBLE_EQ(update_stats(stats, levels({10}), {}, std::nullopt).cumulative_delta, 1.5);
}

TEST(BookStats, ZScoreSequences) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, std::int64_t>> steps;  // bid, ask totals
    std::vector<std::optional<double>> z;                      // per step
  };
  const std::optional<double> none;
  // The first four steps have no z-score. From the fifth on, it is (latest - mean) / population
  // standard deviation over the history, latest included. For 1,1,1,1,2 the mean is 1.2 and the
  // variance is (4 × 0.04 + 0.64) / 5 = 0.16, so z = 0.8 / 0.4 = 2.0. A window with zero variance
  // gives 0.0 rather than no value.
  const Case cases[] = {
      {"1,1,1,1,2 gives 2.0", {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {2, 1}}, {none, none, none, none, 2.0}},
      {"equal pressures give 0.0",
       {{3, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 1}, {3, 1}},
       {none, none, none, none, 0.0, 0.0}},
      // 1,2,1,2,1: mean 1.4, variance 0.24, z = -0.4 / sqrt(0.24)
      {"alternating",
       {{1, 1}, {2, 1}, {1, 1}, {2, 1}, {1, 1}},
       {none, none, none, none, -0.4 / std::sqrt(0.24)}},
      // 2,2,2,2,1: mean 1.8, deviation 0.4, z = -2.0
      {"a fall", {{2, 1}, {2, 1}, {2, 1}, {2, 1}, {1, 1}}, {none, none, none, none, -2.0}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    BookStats stats;
    for (std::size_t i = 0; i < tc.steps.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const auto snap = step_pressure(stats, tc.steps[i].first, tc.steps[i].second);
      ASSERT_EQ(snap.pressure_z.has_value(), tc.z[i].has_value());
      if (snap.pressure_z) {
        EXPECT_NEAR(*snap.pressure_z, *tc.z[i], 1e-12);
      }
    }
  }
}

TEST(BookStats, WindowHoldsTheLastTwentyPressures) {
  BookStats stats;
  StatsSnapshot snap;
  // Each ask total is 1, so the pressures run 1 to 25. The oldest five drop out, so index i holds
  // i + 6.
  for (int step = 1; step <= 25; ++step) snap = step_pressure(stats, step, 1);
  ASSERT_EQ(stats.pressure_history.size(), STATS_WINDOW);
  for (std::size_t i = 0; i < STATS_WINDOW; ++i)
    EXPECT_EQ(stats.pressure_history[i], static_cast<double>(i + 6));
  // Over 6..25: mean 15.5, population variance (20^2 - 1) / 12 = 33.25.
  ASSERT_TRUE(snap.pressure_z);
  EXPECT_NEAR(*snap.pressure_z, (25.0 - 15.5) / std::sqrt(33.25), 1e-12);
}

TEST(BookStats, TickSequences) {
  struct Case {
    const char* name;
    std::vector<std::optional<double>> best_bids;
    std::uint32_t up, down;
    std::optional<double> last;
  };
  const std::optional<double> none;
  std::vector<std::optional<double>> creep;
  // Fifty best bids lie 0.000005 apart. last_best_bid ends at the final one, so it follows every
  // present step, and no single move passes the epsilon.
  for (int i = 0; i < 50; ++i) creep.push_back(10.0 + i * 0.000005);
  const double p = 0.5;
  // A tick is a best-bid move strictly greater than TICK_EPSILON against the last present best
  // bid. An absent best bid neither ticks nor clears that value. Flat steps add nothing to
  // tick_directions, so its size equals upticks plus downticks.
  const Case cases[] = {
      {"first step records nothing", {10.0}, 0, 0, 10.0},
      {"10.00, 10.01, 10.01, 9.99", {10.00, 10.01, 10.01, 9.99}, 1, 1, 9.99},
      {"absent steps keep the last best bid", {10.00, none, none, 10.05, none}, 1, 0, 10.05},
      {"coming back lower after a gap", {10.00, none, 9.90}, 0, 1, 9.90},
      {"no best bid ever", {none, none}, 0, 0, none},
      {"creeping below the epsilon never ticks", creep, 0, 0, creep.back()},
      {"a move of exactly the epsilon is not a tick", {p, p + TICK_EPSILON}, 0, 0, p + TICK_EPSILON},
      {"a move just over the epsilon is", {1.0, 1.0 + 2 * TICK_EPSILON}, 1, 0, 1.0 + 2 * TICK_EPSILON},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    BookStats stats;
    StatsSnapshot snap;
    for (const auto& b : tc.best_bids) snap = update_stats(stats, {}, {}, b);
    EXPECT_EQ(snap.upticks, tc.up);
    EXPECT_EQ(snap.downticks, tc.down);
    EXPECT_EQ(stats.last_best_bid, tc.last);
    EXPECT_EQ(stats.tick_directions.size(), tc.up + tc.down);
  }
}

TEST(BookStats, TickWindowHoldsTheLastTwentyMoves) {
  BookStats stats;
  StatsSnapshot snap;
  double bid = 10.0;
  snap = update_stats(stats, {}, {}, bid);
  // 15 ups, then 15 downs: the window keeps the last 5 ups and all 15 downs.
  for (int i = 0; i < 15; ++i) snap = update_stats(stats, {}, {}, bid += 0.01);
  for (int i = 0; i < 15; ++i) snap = update_stats(stats, {}, {}, bid -= 0.01);
  EXPECT_EQ(snap.upticks, 5u);
  EXPECT_EQ(snap.downticks, 15u);
  ASSERT_EQ(stats.tick_directions.size(), STATS_WINDOW);
  // Directions are stored oldest first, as 1 for up and -1 for down.
  for (std::size_t i = 0; i < STATS_WINDOW; ++i) EXPECT_EQ(stats.tick_directions[i], i < 5 ? 1 : -1) << i;
  // A flat step after a full window drops nothing.
  snap = update_stats(stats, {}, {}, bid);
  EXPECT_EQ(snap.upticks, 5u);
  EXPECT_EQ(snap.downticks, 15u);
}

// With capacity 5, the queue pops when full and at every fourth value, so its start moves around
// the storage. After each push, first_run followed by second_run must list the values oldest
// first, and indexing must agree.
TEST(BookStats, RingQueueRunsCoverTheValuesInOrder) {
  RingQueue<int, 5> q;
  std::vector<int> model;
  for (int v = 0; v < 23; ++v) {
    q.push_back(v);
    model.push_back(v);
    if (q.size() == 5 || v % 4 == 3) {
      q.pop_front();
      model.erase(model.begin());
    }
    std::vector<int> seen(q.first_run().begin(), q.first_run().end());
    seen.insert(seen.end(), q.second_run().begin(), q.second_run().end());
    ASSERT_EQ(seen, model) << "after " << v;
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(q[i], model[i]);
  }
}

TEST(BookStats, FoldsOverRuns) {
  const std::vector<double> a = {1.0, 2.0}, b = {3.0};
  // The folds take a starting value, so one run's result feeds the next: 1 + 2 + 3 = 6, and
  // squared deviations from 2 give 1 + 0 + 1 = 2.
  EXPECT_EQ(sum_values(b, sum_values(a, 0.0)), 6.0);
  EXPECT_EQ(sum_squared_deviations(b, 2.0, sum_squared_deviations(a, 2.0, 0.0)), 2.0);
  EXPECT_EQ(sum_values({}, 4.5), 4.5);
  const std::vector<std::int8_t> t1 = {1, -1, 1}, t2 = {-1, -1};
  // The two tick runs together hold 2 ups and 3 downs.
  EXPECT_EQ(count_upticks(t2, count_upticks(t1, 0)), 2u);
  EXPECT_EQ(count_downticks(t2, count_downticks(t1, 0)), 3u);
}

}  // namespace
}  // namespace vantrel::book
