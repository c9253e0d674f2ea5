/*
 * Tests price_key and aggregate_levels. price_key scales a price by 10000 and rounds half away
 * from zero into an int64, saturating at the int64 limits and mapping NaN to 0. aggregate_levels
 * groups a SideMap's rows by that key and leaves out NaN rows. Each level takes the price of its
 * first row met, sums its sizes, and lists its (market maker, size) pairs largest first, with ties
 * kept in met order. Levels are then sorted best first and at most n are kept. The last test
 * checks all of this against a reference grouping on random sides.
 */
#include "book/price_levels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vantrel::book {
namespace {

// A market-maker text "M<i>".
std::string maker(unsigned long i) {
  // Builds the name by putting 'M' before the decimal digits, so maker(12) gives "M12".
  std::string s = std::to_string(i);
  s.insert(s.begin(), 'M');
  return s;
}

// Saturation bounds and special inputs for price_key and for the size sums.
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
const double INF = std::numeric_limits<double>::infinity();
const double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

struct RowSpec {
  std::string mm;
  double price;
  std::int64_t size;
};

// Assigns the rows at positions 0, 1, 2 and so on, in list order.
SideMap side_of(const std::vector<RowSpec>& rows) {
  SideMap side;
  std::int32_t pos = 0;
  for (const auto& r : rows) side.assign(pos++, BookRow{r.mm, r.price, r.size});
  return side;
}

// Reduces levels to their prices, so order and cut can be compared in one EXPECT_EQ.
std::vector<double> prices_of(const std::vector<AggregatedLevel>& levels) {
  std::vector<double> out;
  for (const auto& l : levels) out.push_back(l.price);
  return out;
}

// Each key is price × 10000 rounded, so 0.01231 gives 123.1, hence 123, and 123.45 gives 1234500.
// Beyond the int64 range the key clamps: 1e15 (product 1e19, above I64_MAX of about 9.22e18) gives
// I64_MAX, while 9.0e14 (product 9e18) still fits exactly.
TEST(BookPriceKey, RoundsHalfAwayFromZeroAndSaturates) {
  struct Case {
    const char* name;
    double price;
    std::int64_t key;
  };
  const Case cases[] = {
      {"0.01231 (123.1)", 0.01231, 123},
      {"0.01234 (123.4)", 0.01234, 123},
      {"0.01235 is exactly 123.5: away from zero", 0.01235, 124},
      {"0.01236", 0.01236, 124},
      {"0.01245 falls just below the half", 0.01245, 124},
      {"0.00015 falls just below the half", 0.00015, 1},
      {"-0.00005 is -0.5: away from zero", -0.00005, -1},
      {"-0.01235 mirrors 0.01235", -0.01235, -124},
      {"zero", 0.0, 0},
      {"negative zero", -0.0, 0},
      {"ordinary price", 123.45, 1234500},
      {"NaN", QUIET_NAN, 0},
      {"+infinity saturates", INF, I64_MAX},
      {"-infinity saturates", -INF, I64_MIN},
      {"product 1e19 saturates high", 1e15, I64_MAX},
      {"product -1e19 saturates low", -1e15, I64_MIN},
      {"huge positive", 1e300, I64_MAX},
      {"huge negative", -1e300, I64_MIN},
      {"just inside the range", 9.0e14, 9000000000000000000},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(price_key(tc.price), tc.key);
  }
}

// Which rows share a level. Prices of a level are listed so that the level's price can be checked to
// be the first of its rows met in the side's iteration order.
TEST(BookPriceLevels, GroupsRowsByKey) {
  struct Case {
    const char* name;
    std::vector<RowSpec> rows;
    bool descending;
    std::vector<std::int64_t> totals;             // best first
    std::vector<std::vector<double>> row_prices;  // the prices of each level's rows
  };
  // Descending puts key 124 before key 123, so the second case totals 2 + 4 = 6, then 1. The third
  // case is ascending, so key 124 (0.0124 and 0.01245) comes first with 3. In the last case
  // I64_MAX + 1 wraps to I64_MIN.
  const Case cases[] = {
      {"0.01231 and 0.01234 share key 123",
       {{"A", 0.01231, 10}, {"B", 0.01234, 5}},
       true,
       {15},
       {{0.01231, 0.01234}}},
      {"0.01235 joins 0.01236, not 0.01234",
       {{"A", 0.01234, 1}, {"B", 0.01235, 2}, {"C", 0.01236, 4}},
       true,
       {6, 1},
       {{0.01235, 0.01236}, {0.01234}}},
      {"0.01245 stays with 0.0124",
       {{"A", 0.0124, 1}, {"B", 0.01245, 2}, {"C", 0.0125, 4}},
       false,
       {3, 4},
       {{0.0124, 0.01245}, {0.0125}}},
      {"negative sizes keep a negative total",
       {{"A", 10.0, -5}, {"B", 10.0, -7}},
       true,
       {-12},
       {{10.0, 10.0}}},
      {"totals wrap like two's complement",
       {{"A", 10.0, I64_MAX}, {"B", 10.0, 1}},
       true,
       {I64_MIN},
       {{10.0, 10.0}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const SideMap side = side_of(tc.rows);
    // Depth 100 exceeds every case's level count, so nothing is cut here.
    const auto levels = aggregate_levels(side, 100, tc.descending);
    ASSERT_EQ(levels.size(), tc.totals.size());
    for (std::size_t i = 0; i < levels.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(levels[i].total_size, tc.totals[i]);
      ASSERT_EQ(levels[i].exchanges.size(), tc.row_prices[i].size());
      // The level's price is that of its first row met while scanning the side.
      const auto first = std::find_if(side.begin(), side.end(), [&](const SideMap::Entry& e) {
        return std::find(tc.row_prices[i].begin(), tc.row_prices[i].end(), e.row.price) !=
               tc.row_prices[i].end();
      });
      ASSERT_NE(first, side.end());
      EXPECT_EQ(levels[i].price, first->row.price);
    }
  }
}

// Equal sizes keep their met order, so A's 300 stays before C's 300, and signed sizes order 2, 0,
// -1. A market maker met twice yields two separate pairs.
TEST(BookPriceLevels, PairsLargestFirstStableForEqualSizes) {
  struct Case {
    const char* name;
    std::vector<RowSpec> rows;  // all at one price
    std::vector<ExchangeSize> pairs;
  };
  const Case cases[] = {
      {"300, 100, 300",
       {{"A", 5.0, 300}, {"B", 5.0, 100}, {"C", 5.0, 300}},
       {{"A", 300}, {"C", 300}, {"B", 100}}},
      {"same market maker twice gives two pairs",
       {{"ARCA", 5.0, 10}, {"ARCA", 5.0, 20}},
       {{"ARCA", 20}, {"ARCA", 10}}},
      {"empty market maker", {{"", 5.0, 7}}, {{"", 7}}},
      {"signed sizes", {{"A", 5.0, -1}, {"B", 5.0, 2}, {"C", 5.0, 0}}, {{"B", 2}, {"C", 0}, {"A", -1}}},
      {"all equal keep the met order",
       {{"D", 5.0, 1}, {"C", 5.0, 1}, {"B", 5.0, 1}, {"A", 5.0, 1}},
       {{"D", 1}, {"C", 1}, {"B", 1}, {"A", 1}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto levels = aggregate_levels(side_of(tc.rows), 10, true);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].exchanges, tc.pairs);
  }
}

// Many equal sizes go past the small-level path; stability must hold there too.
TEST(BookPriceLevels, FinishLevelIsStableForLongLevels) {
  LevelBucket bucket{7.0, 0, {}};
  std::vector<ExchangeSize> expected_big, expected_small;
  for (int i = 0; i < 60; ++i) {
    // Every third entry is 50, giving 20 entries of 50 and 40 of 10, a total of 1400.
    const std::int64_t size = i % 3 == 0 ? 50 : 10;
    bucket.exchanges.emplace_back(maker(static_cast<unsigned long>(i)), size);
    bucket.total_size += size;
    (size == 50 ? expected_big : expected_small).emplace_back(maker(static_cast<unsigned long>(i)), size);
  }
  // Expected order: all 50s in insertion order, then all 10s in insertion order.
  expected_big.insert(expected_big.end(), expected_small.begin(), expected_small.end());
  const AggregatedLevel level = finish_level(bucket);
  EXPECT_EQ(level.price, 7.0);
  EXPECT_EQ(level.total_size, bucket.total_size);
  EXPECT_EQ(level.exchanges, expected_big);
}

TEST(BookPriceLevels, OrdersAndCutsLevels) {
  struct Case {
    const char* name;
    std::vector<double> prices;
    std::size_t n;
    bool descending;
    std::vector<double> expected;
  };
  std::vector<double> twelve;
  // Because 7 and 12 share no factor, i * 7 % 12 visits 0..11 once each (1 gives 7, 2 gives 2), so
  // each of the twelve prices appears exactly once.
  for (int i = 0; i < 12; ++i) twelve.push_back(10.0 + (i * 7 % 12) / 100.0);  // shuffled 10.00..10.11
  // Sorting happens before the cut, so twelve levels keep the ten best. n = 0 returns nothing and
  // SIZE_MAX keeps all. Infinities get the saturated keys, so they form separate levels at the two
  // ends.
  const Case cases[] = {
      {"bids highest first", {10.00, 10.05, 10.04}, 10, true, {10.05, 10.04, 10.00}},
      {"asks lowest first", {10.07, 10.06}, 10, false, {10.06, 10.07}},
      {"twelve bids cut to the ten highest",
       twelve,
       10,
       true,
       {10.11, 10.10, 10.09, 10.08, 10.07, 10.06, 10.05, 10.04, 10.03, 10.02}},
      {"twelve asks cut to the ten lowest",
       twelve,
       10,
       false,
       {10.00, 10.01, 10.02, 10.03, 10.04, 10.05, 10.06, 10.07, 10.08, 10.09}},
      {"fewer levels than n keeps all", {3.0, 1.0, 2.0}, 10, true, {3.0, 2.0, 1.0}},
      {"n = 1", {3.0, 1.0, 2.0}, 1, false, {1.0}},
      {"n = 0 gives nothing", {3.0, 1.0}, 0, true, {}},
      {"the largest n", {3.0, 1.0}, std::numeric_limits<std::size_t>::max(), true, {3.0, 1.0}},
      {"empty side", {}, 10, true, {}},
      {"infinities order at the ends", {INF, 1.0, -INF}, 10, true, {INF, 1.0, -INF}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<RowSpec> rows;
    for (double p : tc.prices) rows.push_back({"X", p, 1});
    EXPECT_EQ(prices_of(aggregate_levels(side_of(rows), tc.n, tc.descending)), tc.expected);
  }
}

// NaN's key would be 0, yet the NaN rows neither form a level nor join C's 0.0 level, whose total
// stays 2.
TEST(BookPriceLevels, LeavesOutNaNRows) {
  const SideMap side = side_of({{"A", QUIET_NAN, 5}, {"B", 10.0, 1}, {"C", 0.0, 2}, {"D", QUIET_NAN, 3}});
  const auto levels = aggregate_levels(side, 10, true);
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0], (AggregatedLevel{10.0, 1, {{"B", 1}}}));
  EXPECT_EQ(levels[1], (AggregatedLevel{0.0, 2, {{"C", 2}}}));
}

TEST(BookPriceLevels, LeavesTheSideUnchanged) {
  const SideMap side = side_of({{"A", 1.0, 1}, {"B", 1.0, 2}});
  std::vector<SideMap::Entry> before(side.begin(), side.end());
  (void)aggregate_levels(side, 10, false);
  ASSERT_EQ(side.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(side.begin()[static_cast<std::ptrdiff_t>(i)].position, before[i].position);
    EXPECT_EQ(side.begin()[static_cast<std::ptrdiff_t>(i)].row, before[i].row);
  }
}

// Random sides against a straightforward grouping: ordered map by key, stable sorts.
TEST(BookPriceLevels, MatchesAStraightforwardGrouping) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    SideMap side;
    const int rows = static_cast<int>(rng() % 600);
    for (int i = 0; i < rows; ++i) {
      // Ticks of 0.00005 make neighbouring rows share or split keys.
      const double price = 50.0 + static_cast<double>(rng() % 400) * 0.00005;
      const auto size = static_cast<std::int64_t>(rng() % 7) * 100;
      // Positions are drawn from 0..699, so a later assign may target a position already used.
      // Market makers are M0 to M3, and sizes are multiples of 100 up to 600.
      side.assign(static_cast<std::int32_t>(rng() % 700), BookRow{maker(rng() % 4), price, size});
    }
    const bool descending = rng() % 2 == 0;
    // n below 80 often falls under the number of levels, so the cut is exercised.
    const std::size_t n = rng() % 80;

    std::map<std::int64_t, LevelBucket> by_key;
    for (const auto& e : side) {
      // The first row met for a key creates its bucket and fixes its price, matching the first-row
      // rule.
      auto [it, fresh] = by_key.try_emplace(price_key(e.row.price));
      if (fresh) it->second.price = e.row.price;
      it->second.total_size += e.row.size;
      it->second.exchanges.emplace_back(e.row.market_maker, e.row.size);
    }
    std::vector<AggregatedLevel> expected;
    for (auto& [key, b] : by_key) {
      std::stable_sort(b.exchanges.begin(), b.exchanges.end(),
                       [](const ExchangeSize& x, const ExchangeSize& y) { return x.second > y.second; });
      expected.push_back(AggregatedLevel{b.price, b.total_size, b.exchanges});
    }
    // Levels leave the map in key order, and the stable sort then orders them by price in the
    // chosen direction.
    std::stable_sort(expected.begin(), expected.end(), descending ? price_desc : price_asc);
    if (expected.size() > n) expected.resize(n);

    const auto levels = aggregate_levels(side, n, descending);
    ASSERT_EQ(levels, expected);
    // Each level's total must also equal the sum of its pair sizes.
    for (const auto& l : levels) {
      std::int64_t sum = 0;
      for (const auto& p : l.exchanges) sum += p.second;
      EXPECT_EQ(sum, l.total_size);
    }
  }
}

}  // namespace
}  // namespace vantrel::book
