/*
 * Tests the two-sided order book. apply_depth_event routes each depth event by side to a SideMap
 * keyed by position, returns Done, TextHeldBack or RefusedNewPosition, and counts every event in
 * update_count. best_bid, best_ask and spread read the sides. The cases cover positions as plain
 * keys, removal by size 0 or a NaN price, and the row and maker-byte bounds on each side.
 * Randomized runs compare the book against a std::map model that follows the same rules, and
 * rows_of and maker_bytes_of put a side into that model's form.
 */
#include "book/order_book.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace vantrel::book {

// Names in GoogleTest's failure messages, rather than bytes.
void PrintTo(Applied a, std::ostream* os) {
  // PrintTo sits in the enum's own namespace, outside the unnamed one, so argument-dependent
  // lookup finds it. A value matching no enumerator falls through to its number.
  switch (a) {
    case Applied::Done: *os << "Done"; return;
    case Applied::TextHeldBack: *os << "TextHeldBack"; return;
    case Applied::RefusedNewPosition: *os << "RefusedNewPosition"; return;
  }
  *os << "Applied(" << static_cast<int>(a) << ")";
}

namespace {

// A market-maker text "M<i>".
std::string maker(unsigned long i) {
  // For the i % 10 and rng() % 10 arguments used here, this gives M0 to M9, two bytes each.
  std::string s = std::to_string(i);
  s.insert(s.begin(), 'M');
  return s;
}

using Rows = std::map<std::int32_t, BookRow>;

// This is the reference byte count, the sum of the maker text lengths, against which the side's
// own maker_bytes() is checked.
std::size_t maker_bytes_of(const Rows& rows) {
  std::size_t n = 0;
  for (const auto& [pos, row] : rows) n += row.market_maker.size();
  return n;
}

Rows rows_of(const SideMap& side) {
  Rows out;
  // Copies a side into an ordered map by position. A position met twice during iteration is
  // reported as a failure, so a side must never hold two rows at one key.
  for (const auto& e : side) EXPECT_TRUE(out.emplace(e.position, e.row).second) << "duplicate " << e.position;
  return out;
}

DepthEvent ev(Side side, DepthOperation op, std::int32_t pos, double price, std::int64_t size,
              std::string mm = "MM") {
  // Fields follow DepthEvent's order: maker, price, size, position, side, operation.
  return DepthEvent{std::move(mm), price, size, pos, side, op};
}

constexpr auto I = DepthOperation::Insert;
constexpr auto U = DepthOperation::Update;
constexpr auto D = DepthOperation::Delete;
constexpr auto B = Side::Bid;
constexpr auto A = Side::Ask;
const double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

TEST(BookOrderBook, NewBookIsEmpty) {
  OrderBook book;
  EXPECT_TRUE(book.bids.empty());
  EXPECT_TRUE(book.asks.empty());
  EXPECT_EQ(book.update_count, 0u);
  EXPECT_FALSE(best_bid(book));
  EXPECT_FALSE(best_ask(book));
  EXPECT_FALSE(spread(book));
}

// Positions are keys: each case applies its events to the bid side and states the rows left.
TEST(BookOrderBook, PositionsAreKeys) {
  struct Case {
    const char* name;
    std::vector<DepthEvent> events;
    Rows expected;
  };
  // Both int32 extremes serve as positions below, alongside negatives and values around 4096.
  const std::int32_t I32_MAX = std::numeric_limits<std::int32_t>::max();
  const std::int32_t I32_MIN = std::numeric_limits<std::int32_t>::min();
  // Insert and update act alike: either stores the whole row at its position, whether held or not.
  // Delete, size 0 or a NaN price removes the row if one is there, and otherwise does nothing.
  // Removing a row never shifts the rows at other positions.
  const Case cases[] = {
      {"insert at a held position replaces the whole row",
       {ev(B, I, 0, 10.0, 100, "ARCA"), ev(B, I, 1, 9.9, 50, "EDGX"), ev(B, I, 0, 10.1, 70, "NSDQ")},
       {{0, {"NSDQ", 10.1, 70}}, {1, {"EDGX", 9.9, 50}}}},
      {"update of an empty position adds the row", {ev(B, U, 3, 10.0, 5, "IEX")}, {{3, {"IEX", 10.0, 5}}}},
      {"update replaces the row",
       {ev(B, I, 3, 10.0, 5, "IEX"), ev(B, U, 3, 9.0, 6, "BATS")},
       {{3, {"BATS", 9.0, 6}}}},
      {"delete of an empty position changes nothing",
       {ev(B, I, 0, 10.0, 1), ev(B, D, 1, 0.0, 0)},
       {{0, {"MM", 10.0, 1}}}},
      {"insert with size 0 removes", {ev(B, I, 0, 10.0, 1), ev(B, I, 0, 10.0, 0)}, {}},
      {"update with size 0 removes", {ev(B, I, 0, 10.0, 1), ev(B, U, 0, 10.0, 0)}, {}},
      {"size 0 at an empty position changes nothing",
       {ev(B, I, 0, 10.0, 1), ev(B, U, 7, 10.0, 0)},
       {{0, {"MM", 10.0, 1}}}},
      {"delete of position 2 leaves the others",
       {ev(B, I, 0, 10.0, 1), ev(B, I, 1, 10.1, 2), ev(B, I, 2, 10.2, 3), ev(B, I, 3, 10.3, 4),
        ev(B, I, 4, 10.4, 5), ev(B, D, 2, 0.0, 0)},
       {{0, {"MM", 10.0, 1}}, {1, {"MM", 10.1, 2}}, {3, {"MM", 10.3, 4}}, {4, {"MM", 10.4, 5}}}},
      {"insert after delete fills the key again",
       {ev(B, I, 0, 10.0, 1), ev(B, I, 1, 10.1, 2), ev(B, I, 2, 10.2, 3), ev(B, D, 2, 0.0, 0),
        ev(B, I, 2, 9.5, 9)},
       {{0, {"MM", 10.0, 1}}, {1, {"MM", 10.1, 2}}, {2, {"MM", 9.5, 9}}}},
      {"deleting the first of three keeps the rest reachable",
       {ev(B, I, 0, 1.0, 1), ev(B, I, 1, 2.0, 2), ev(B, I, 2, 3.0, 3), ev(B, D, 0, 0.0, 0),
        ev(B, U, 2, 3.5, 4)},
       {{1, {"MM", 2.0, 2}}, {2, {"MM", 3.5, 4}}}},
      {"empty market maker is kept", {ev(B, I, 0, 10.0, 1, "")}, {{0, {"", 10.0, 1}}}},
      {"negative size is stored unchanged", {ev(B, I, 0, 10.0, -5)}, {{0, {"MM", 10.0, -5}}}},
      {"odd positions are keys too",
       {ev(B, I, -1, 1.0, 1), ev(B, I, I32_MAX, 2.0, 2), ev(B, I, I32_MIN, 3.0, 3), ev(B, I, 4095, 4.0, 4),
        ev(B, I, 4096, 5.0, 5), ev(B, I, 100000, 6.0, 6), ev(B, D, 4096, 0.0, 0), ev(B, U, -1, 1.5, 7)},
       {{I32_MIN, {"MM", 3.0, 3}},
        {-1, {"MM", 1.5, 7}},
        {4095, {"MM", 4.0, 4}},
        {100000, {"MM", 6.0, 6}},
        {I32_MAX, {"MM", 2.0, 2}}}},
      {"a NaN price removes the row at its position",
       {ev(B, I, 0, 10.0, 1), ev(B, I, 1, 10.1, 2), ev(B, U, 0, QUIET_NAN, 5)},
       {{1, {"MM", 10.1, 2}}}},
      {"a NaN price at an empty position stores nothing", {ev(B, I, 0, QUIET_NAN, 5)}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    OrderBook book;
    for (const auto& e : tc.events) apply_depth_event(book, e);
    // The rows are checked three ways: by full iteration, by the side's own size, and by find for
    // each expected position.
    EXPECT_EQ(rows_of(book.bids), tc.expected);
    EXPECT_EQ(book.bids.size(), tc.expected.size());
    for (const auto& [pos, row] : tc.expected) {
      ASSERT_NE(book.bids.find(pos), nullptr) << pos;
      EXPECT_EQ(*book.bids.find(pos), row);
    }
    EXPECT_TRUE(book.asks.empty());
    // The count grows by one even for deletes of empty positions and for NaN rows that store
    // nothing.
    EXPECT_EQ(book.update_count, tc.events.size()) << "every event counts";
  }
}

TEST(BookOrderBook, SideSelectsTheMap) {
  OrderBook book;
  // The ask delete at position 0 below removes only the ask row. The bid row at the same position
  // stays, and all three events count.
  apply_depth_event(book, ev(A, I, 0, 10.5, 3, "ARCA"));
  apply_depth_event(book, ev(B, I, 0, 10.4, 4, "NSDQ"));
  apply_depth_event(book, ev(A, D, 0, 0.0, 0));
  EXPECT_TRUE(book.asks.empty());
  EXPECT_EQ(rows_of(book.bids), (Rows{{0, {"NSDQ", 10.4, 4}}}));
  EXPECT_EQ(book.update_count, 3u);
}

// The dense storage moves rows on removal; check it against a plain map over many random operations
// across flat-table and hashed positions.
TEST(BookOrderBook, RandomOperationsMatchAPlainMap) {
  // A fixed seed keeps the 20,000 steps the same on every run.
  std::mt19937 rng(12345);
  const std::vector<std::int32_t> odd = {-7,
                                         -1,
                                         4096,
                                         5000,
                                         70000,
                                         std::numeric_limits<std::int32_t>::max(),
                                         std::numeric_limits<std::int32_t>::min()};
  OrderBook book;
  Rows model;
  for (int i = 0; i < 20000; ++i) {
    // One step in four draws from the odd positions and the rest from 0 to 79, so rows are often
    // replaced and removed at positions already used.
    std::int32_t pos = rng() % 4 == 0 ? odd[rng() % odd.size()] : static_cast<std::int32_t>(rng() % 80);
    const auto op = static_cast<DepthOperation>(rng() % 3);
    const std::int64_t size = static_cast<std::int64_t>(rng() % 5);  // 0 now and then
    const double price = 100.0 + static_cast<double>(rng() % 1000) / 100.0;
    std::string mm = maker(rng() % 10);
    // The model erases on delete or size 0 and overwrites on insert or update. That matches the
    // book only while neither bound is reached, and here texts are two bytes and positions few.
    if (op == D || size == 0) {
      model.erase(pos);
    } else {
      model[pos] = BookRow{mm, price, size};
    }
    apply_depth_event(book, ev(B, op, pos, price, size, mm));
    // A full comparison every 997 steps, starting at step 0, keeps the cost down while still
    // catching a drift early.
    if (i % 997 == 0) {
      ASSERT_EQ(rows_of(book.bids), model) << "after " << i;
      ASSERT_EQ(book.bids.maker_bytes(), maker_bytes_of(model)) << "after " << i;
    }
  }
  EXPECT_EQ(rows_of(book.bids), model);
  EXPECT_EQ(book.bids.maker_bytes(), maker_bytes_of(model));
  for (const auto& [pos, row] : model) {
    ASSERT_NE(book.bids.find(pos), nullptr);
    EXPECT_EQ(*book.bids.find(pos), row);
  }
  EXPECT_EQ(book.update_count, 20000u);
}

TEST(BookOrderBook, BestPricesOverEveryRow) {
  struct Case {
    const char* name;
    std::vector<DepthEvent> events;
    std::optional<double> bid, ask, spread;
  };
  // Best bid is the highest bid price and best ask the lowest ask price over all rows, whatever
  // their positions. Spread is best ask minus best bid. It is present only when both exist and is
  // negative when the book is crossed, as 10.04 - 10.05 shows. A row removed by delete, size 0 or
  // a NaN update no longer counts.
  const Case cases[] = {
      {"crossed book gives a negative spread",
       {ev(B, I, 0, 10.00, 1), ev(B, I, 1, 10.05, 1), ev(A, I, 0, 10.04, 1), ev(A, I, 1, 10.10, 1)},
       10.05,
       10.04,
       10.04 - 10.05},
      {"locked book gives 0", {ev(B, I, 0, 10.0, 1), ev(A, I, 0, 10.0, 1)}, 10.0, 10.0, 0.0},
      {"no bids: bid and spread absent", {ev(A, I, 0, 10.0, 1)}, std::nullopt, 10.0, std::nullopt},
      {"no asks: ask and spread absent", {ev(B, I, 0, 10.0, 1)}, 10.0, std::nullopt, std::nullopt},
      {"a row at a high position counts",
       {ev(B, I, 0, 10.0, 1), ev(B, I, 900, 10.5, 1), ev(A, I, 0, 11.0, 1), ev(A, I, 123456, 10.7, 1)},
       10.5,
       10.7,
       10.7 - 10.5},
      {"deleting the best row falls back to the next",
       {ev(B, I, 0, 10.0, 1), ev(B, I, 1, 10.2, 1), ev(B, I, 2, 10.1, 1), ev(B, D, 1, 0, 0),
        ev(A, I, 0, 10.3, 1), ev(A, I, 1, 10.4, 1), ev(A, U, 0, 10.3, 0)},
       10.1,
       10.4,
       10.4 - 10.1},
      {"a NaN update drops the old best",
       {ev(B, I, 0, 10.0, 1), ev(B, I, 1, 10.2, 1), ev(B, U, 1, QUIET_NAN, 1)},
       10.0,
       std::nullopt,
       std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    OrderBook book;
    for (const auto& e : tc.events) apply_depth_event(book, e);
    const auto before = rows_of(book.bids);
    EXPECT_EQ(best_bid(book), tc.bid);
    EXPECT_EQ(best_ask(book), tc.ask);
    EXPECT_EQ(spread(book), tc.spread);
    EXPECT_EQ(rows_of(book.bids), before) << "reads leave the book unchanged";
  }
}

// A side at one of its bounds refuses rows at new positions and nothing else. Each case starts from a
// copy of a full bid side, applies its events and states what each returned and what the side holds.
TEST(BookOrderBook, AFullSideRefusesOnlyNewPositions) {
  // Every row filled: positions in the flat table and hashed ones, short texts.
  OrderBook full_rows;
  for (std::size_t i = 0; i < SIDE_ROW_LIMIT; ++i) {
    // Positions run 0 to 2999 and then 100000 + i, so held_hashed below is the row from i = 5000.
    // Every text is two bytes.
    const auto pos = static_cast<std::int32_t>(i < 3000 ? i : 100000 + i);
    ASSERT_EQ(apply_depth_event(full_rows, ev(B, I, pos, 10.0, 1, maker(i % 10))), Applied::Done) << i;
  }
  // Every text byte taken by a few rows with huge texts, as a hostile gateway could send.
  const std::string huge(64u << 10, 'H');
  // The bound is a whole number of 64 KiB texts, so the huge rows fill it with no bytes left over.
  static_assert(SIDE_MAKER_BYTES_LIMIT % (64u << 10) == 0);
  const auto huge_rows = static_cast<std::int32_t>(SIDE_MAKER_BYTES_LIMIT / huge.size());
  OrderBook full_bytes;
  for (std::int32_t pos = 0; pos < huge_rows; ++pos)
    ASSERT_EQ(apply_depth_event(full_bytes, ev(B, I, pos, 10.0, 1, huge)), Applied::Done) << pos;
  ASSERT_EQ(full_bytes.bids.maker_bytes(), SIDE_MAKER_BYTES_LIMIT);

  constexpr auto R = Applied::RefusedNewPosition;
  constexpr auto OK = Applied::Done;
  const std::int32_t held = 5;
  // fresh = 4000 lies in the gap between 2999 and 100000 + 3000 in full_rows.
  const std::int32_t held_hashed = 100000 + 5000;
  const std::int32_t fresh = 4000;  // held by neither book
  struct Case {
    const char* name;
    const OrderBook* start;
    std::vector<DepthEvent> events;
    std::vector<Applied> results;
    std::size_t bids, asks;              // rows on each side afterwards
    std::vector<std::int32_t> present;  // bid positions that hold a row afterwards
    std::vector<std::int32_t> absent;   // bid positions that hold none afterwards
  };
  const std::size_t N = SIDE_ROW_LIMIT;
  const auto H = static_cast<std::size_t>(huge_rows);
  // At the row bound, any event that would add a position is refused, update included. Events that
  // replace, remove or store nothing still return Done, such as a NaN price at a new position. The
  // asks keep a bound of their own. At the byte bound a new row fits only if its text adds no
  // bytes, so an empty text passes and a one-byte text is refused.
  const Case cases[] = {
      {"rows: an insert at a new position", &full_rows, {ev(B, I, fresh, 10.0, 1)}, {R}, N, 0, {}, {fresh}},
      {"rows: an update at a new position", &full_rows, {ev(B, U, -3, 10.0, 1)}, {R}, N, 0, {}, {-3}},
      {"rows: an insert at a held position replaces",
       &full_rows, {ev(B, I, held, 11.0, 2, "NEW")}, {OK}, N, 0, {held}, {}},
      {"rows: an update at a held hashed position replaces",
       &full_rows, {ev(B, U, held_hashed, 11.0, 2, "NEW")}, {OK}, N, 0, {held_hashed}, {}},
      {"rows: a delete frees room for one new position",
       &full_rows,
       {ev(B, D, held, 0, 0), ev(B, I, fresh, 10.0, 1), ev(B, I, fresh + 1, 10.0, 1)},
       {OK, OK, R}, N, 0, {fresh}, {held, fresh + 1}},
      {"rows: size 0 at a held position removes", &full_rows, {ev(B, U, held, 10.0, 0)}, {OK}, N - 1, 0, {}, {held}},
      {"rows: a delete of a new position changes nothing", &full_rows, {ev(B, D, fresh, 0, 0)}, {OK}, N, 0, {}, {fresh}},
      {"rows: a NaN price at a new position stores nothing", &full_rows, {ev(B, I, fresh, QUIET_NAN, 1)}, {OK}, N, 0, {}, {fresh}},
      {"rows: the other side has room of its own", &full_rows, {ev(A, I, fresh, 10.0, 1)}, {OK}, N, 1, {}, {fresh}},
      {"bytes: a new position with a one-byte text", &full_bytes, {ev(B, I, fresh, 10.0, 1, "X")}, {R}, H, 0, {}, {fresh}},
      {"bytes: a new position with an empty text still fits",
       &full_bytes, {ev(B, I, fresh, 10.0, 1, "")}, {OK}, H + 1, 0, {fresh}, {}},
      {"bytes: a held position takes a text as long as its own, then nothing new fits",
       &full_bytes,
       {ev(B, U, 0, 10.5, 2, std::string(huge.size(), 'O')), ev(B, I, fresh, 10.0, 1, "X")},
       {OK, R}, H, 0, {0}, {fresh}},
      {"bytes: a delete frees its text's bytes",
       &full_bytes,
       {ev(B, D, 1, 0, 0), ev(B, I, fresh, 10.0, 1, huge), ev(B, I, fresh + 1, 10.0, 1, "X")},
       {OK, OK, R}, H, 0, {fresh}, {1, fresh + 1}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case copies its start book, so no case sees another's changes.
    OrderBook book = *tc.start;
    const std::uint64_t count = book.update_count;
    std::vector<Applied> results;
    // The last event at each position gives the row expected there afterwards.
    std::map<std::int32_t, DepthEvent> last;
    for (const auto& e : tc.events) {
      results.push_back(apply_depth_event(book, e));
      last.insert_or_assign(e.position, e);
    }
    EXPECT_EQ(results, tc.results);
    EXPECT_EQ(book.update_count, count + tc.events.size()) << "refused events count too";
    EXPECT_EQ(book.bids.size(), tc.bids);
    for (const auto pos : tc.present) {
      const BookRow* r = book.bids.find(pos);
      ASSERT_NE(r, nullptr) << pos;
      const DepthEvent& e = last.at(pos);
      EXPECT_EQ(*r, (BookRow{e.market_maker, e.price, e.size})) << pos;
    }
    for (const auto pos : tc.absent) EXPECT_EQ(book.bids.find(pos), nullptr) << pos;
    // The side's running byte count must equal the sum over its rows after every case.
    EXPECT_EQ(book.bids.maker_bytes(), maker_bytes_of(rows_of(book.bids)));
    EXPECT_EQ(book.asks.size(), tc.asks);
  }
}

// The byte bound holds for rows at held positions too: prices and sizes always follow the gateway, a text
// that would take the side past the bound is held back (the row keeps its previous one). Each case starts
// from a copy of a side, applies its events and states what each returned, some rows afterwards whole,
// the positions empty afterwards and the side's byte count.
TEST(BookOrderBook, HeldPositionsKeepTheByteBound) {
  const std::string huge(64u << 10, 'H');
  const auto huge_rows = static_cast<std::int32_t>(SIDE_MAKER_BYTES_LIMIT / huge.size());
  // Every text byte taken by huge texts.
  OrderBook full;
  for (std::int32_t pos = 0; pos < huge_rows; ++pos) apply_depth_event(full, ev(B, I, pos, 10.0, 1, huge));
  ASSERT_EQ(full.bids.maker_bytes(), SIDE_MAKER_BYTES_LIMIT);
  // One huge text short of full, the last row with a two-byte text.
  const std::int32_t last = huge_rows - 1;
  OrderBook roomy;
  for (std::int32_t pos = 0; pos < last; ++pos) apply_depth_event(roomy, ev(B, I, pos, 10.0, 1, huge));
  apply_depth_event(roomy, ev(B, I, last, 10.0, 1, "AB"));
  // In roomy, the last row's other rows hold LIMIT - 64 KiB. A 64 KiB text there reaches the bound
  // exactly and passes, while one byte more is held back, leaving AB.
  const std::size_t roomy_bytes = SIDE_MAKER_BYTES_LIMIT - huge.size() + 2;
  ASSERT_EQ(roomy.bids.maker_bytes(), roomy_bytes);

  constexpr auto OK = Applied::Done;
  constexpr auto HELD = Applied::TextHeldBack;
  constexpr auto R = Applied::RefusedNewPosition;
  const std::int32_t fresh = 4000;
  const std::string longer = huge + "X";
  const std::size_t LIMIT = SIDE_MAKER_BYTES_LIMIT;
  struct Case {
    const char* name;
    const OrderBook* start;
    std::vector<DepthEvent> events;
    std::vector<Applied> results;
    Rows rows;                          // bid rows afterwards, whole
    std::vector<std::int32_t> absent;   // bid positions that hold none afterwards
    std::size_t maker_bytes;
  };
  // A held row takes a new text only if the other rows' bytes plus the new length stay within the
  // bound. Otherwise TextHeldBack keeps its old text, while price and size still change. In full,
  // row 0's others hold LIMIT - 64 KiB, so longer, at 64 KiB + 1, totals LIMIT + 1 and is held
  // back. Once row 0 drops to an empty text, row 1's 128 KiB text fits: LIMIT - 128 KiB + 128 KiB
  // = LIMIT.
  const Case cases[] = {
      {"full: an update with a longer text keeps the old text and takes price and size",
       &full, {ev(B, U, 0, 11.5, 7, longer)}, {HELD}, {{0, {huge, 11.5, 7}}}, {}, LIMIT},
      {"full: an insert at a held position is held back alike",
       &full, {ev(B, I, 3, 9.5, 2, huge + huge)}, {HELD}, {{3, {huge, 9.5, 2}}}, {}, LIMIT},
      {"full: every held row keeps its text, each takes its own price and size",
       &full,
       {ev(B, U, 0, 11.0, 5, longer), ev(B, U, 1, 12.0, 6, longer), ev(B, U, 0, 13.0, 8, longer + longer)},
       {HELD, HELD, HELD}, {{0, {huge, 13.0, 8}}, {1, {huge, 12.0, 6}}}, {}, LIMIT},
      {"full: a held-back text leaves no room for a new position",
       &full, {ev(B, U, 0, 11.0, 2, longer), ev(B, I, fresh, 10.0, 1, "X")}, {HELD, R},
       {{0, {huge, 11.0, 2}}}, {fresh}, LIMIT},
      {"full: a shorter text is stored and frees bytes for a new position",
       &full,
       {ev(B, U, 0, 10.1, 3, "S"), ev(B, I, fresh, 10.0, 1, std::string(huge.size() - 1, 'F')),
        ev(B, I, fresh + 1, 10.0, 1, "X")},
       {OK, OK, R}, {{0, {"S", 10.1, 3}}, {fresh, {std::string(huge.size() - 1, 'F'), 10.0, 1}}}, {fresh + 1},
       LIMIT},
      {"full: the bytes a shorter text frees let another held row grow",
       &full, {ev(B, U, 0, 10.0, 1, ""), ev(B, U, 1, 10.2, 4, huge + huge)}, {OK, OK},
       {{0, {"", 10.0, 1}}, {1, {huge + huge, 10.2, 4}}}, {}, LIMIT},
      {"full: a held-back row frees its old text when deleted",
       &full, {ev(B, U, 2, 11.0, 2, longer), ev(B, D, 2, 0, 0), ev(B, I, fresh, 10.0, 1, huge)},
       {HELD, OK, OK}, {{fresh, {huge, 10.0, 1}}}, {2}, LIMIT},
      {"full: size 0 with a long text still removes the row",
       &full, {ev(B, U, 0, 10.0, 0, longer)}, {OK}, {}, {0}, LIMIT - huge.size()},
      {"full: a NaN price with a long text still removes the row",
       &full, {ev(B, U, 0, QUIET_NAN, 3, longer)}, {OK}, {}, {0}, LIMIT - huge.size()},
      {"roomy: a held row grows to exactly the bound, then one byte more is held back",
       &roomy, {ev(B, U, last, 10.3, 2, huge), ev(B, U, last, 10.4, 3, longer)}, {OK, HELD},
       {{last, {huge, 10.4, 3}}}, {}, LIMIT},
      {"roomy: a text one byte past the bound is held back",
       &roomy, {ev(B, U, last, 10.3, 2, std::string(huge.size() + 1, 'L'))}, {HELD},
       {{last, {"AB", 10.3, 2}}}, {}, roomy_bytes},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    OrderBook book = *tc.start;
    std::vector<Applied> results;
    for (const auto& e : tc.events) results.push_back(apply_depth_event(book, e));
    EXPECT_EQ(results, tc.results);
    for (const auto& [pos, row] : tc.rows) {
      const BookRow* r = book.bids.find(pos);
      ASSERT_NE(r, nullptr) << pos;
      // Comparing lengths first gives a readable failure when the texts differ in size.
      EXPECT_EQ(r->market_maker.size(), row.market_maker.size()) << pos;
      EXPECT_TRUE(r->market_maker == row.market_maker) << pos;  // not printed: 64 KiB texts
      EXPECT_EQ(r->price, row.price) << pos;
      EXPECT_EQ(r->size, row.size) << pos;
    }
    for (const auto pos : tc.absent) EXPECT_EQ(book.bids.find(pos), nullptr) << pos;
    // The count is checked against the case's figure and against the rows' own sum.
    EXPECT_EQ(book.bids.maker_bytes(), tc.maker_bytes);
    EXPECT_EQ(book.bids.maker_bytes(), maker_bytes_of(rows_of(book.bids)));
  }
}

// What a gateway did from outside: 3,000 rows with five-byte makers, then an update of each with a
// 512 KiB maker. One long text fits; every other row keeps its short one, and all take their new sizes.
TEST(BookOrderBook, LongTextsAtEveryHeldPositionStayWithinTheBound) {
  // The gateway's 3,000 rows cut to 300: the same shape, a tenth of the copying, so the test stays quick
  // in a sanitizer build on a busy machine.
  constexpr std::int32_t ROWS = 300;
  OrderBook book;
  for (std::int32_t pos = 0; pos < ROWS; ++pos)
    ASSERT_EQ(apply_depth_event(book, ev(B, I, pos, 10.0, 1, "ABCDE")), Applied::Done) << pos;
  // big is 512 KiB. Overwriting its first four characters with 1000 + pos, four digits for every
  // pos here, keeps its length while giving each row a different text.
  std::string big(512u << 10, 'B');
  std::size_t held_back = 0;
  for (std::int32_t pos = 0; pos < ROWS; ++pos) {
    big.replace(0, 4, std::to_string(1000 + pos));  // a text of its own per row
    // The comparison yields a bool that adds as 1, so held_back tallies the TextHeldBack results.
    held_back += apply_depth_event(book, ev(B, U, pos, 10.0, 2 + pos, big)) == Applied::TextHeldBack;
    ASSERT_LE(book.bids.maker_bytes(), SIDE_MAKER_BYTES_LIMIT) << pos;
  }
  // Row 0 is updated first, when the other rows hold 299 × 5 = 1495 bytes, so its 512 KiB text
  // fits. That text leaves too little room for a second one, so every later update is held back,
  // for 1495 + 524288 bytes in all.
  EXPECT_EQ(held_back, static_cast<std::size_t>(ROWS - 1));
  EXPECT_EQ(book.bids.maker_bytes(), 5u * (ROWS - 1) + big.size());
  EXPECT_EQ(book.bids.size(), static_cast<std::size_t>(ROWS));
  for (std::int32_t pos = 0; pos < ROWS; ++pos) {
    const BookRow* r = book.bids.find(pos);
    ASSERT_NE(r, nullptr) << pos;
    EXPECT_EQ(r->size, 2 + pos) << pos;
    EXPECT_EQ(r->market_maker.size(), pos == 0 ? big.size() : 5u) << pos;
  }
  // The kept long text is the first one written, with 1000 at its start, not a later row's text.
  EXPECT_EQ(book.bids.find(0)->market_maker.substr(0, 4), "1000");
}

// Inserts, updates and deletes with texts from empty to a third of the bound, over few positions so that
// the bound is met often: the byte count always matches the texts held and never passes the bound, and
// the rows match a plain map that follows the same rules.
TEST(BookOrderBook, RandomTextsKeepTheByteCount) {
  std::mt19937 rng(4242);
  // Texts up to 350 KiB over 30 plain and 3 odd positions make the byte bound come up often, for
  // held rows and for new ones.
  const std::vector<std::size_t> lengths = {0, 2, 5, 40u << 10, 100u << 10, 300u << 10, 350u << 10};
  const std::vector<std::int32_t> odd = {-7, 4096, 70000};
  OrderBook book;
  Rows model;
  std::size_t model_bytes = 0;
  std::map<Applied, std::size_t> seen;
  for (int i = 0; i < 4000; ++i) {
    SCOPED_TRACE(i);
    const std::int32_t pos = rng() % 5 == 0 ? odd[rng() % odd.size()] : static_cast<std::int32_t>(rng() % 30);
    const auto op = static_cast<DepthOperation>(rng() % 3);
    const std::int64_t size = static_cast<std::int64_t>(rng() % 6);  // 0 now and then
    const double price = 100.0 + static_cast<double>(rng() % 1000) / 100.0;
    std::string mm(lengths[rng() % lengths.size()], static_cast<char>('a' + rng() % 26));

    // The model applies the book's rules before the call. Removal comes first. Then a held row is
    // checked by the others' bytes plus the new text against the bound, and a new row by the whole
    // count plus the new text.
    Applied expected = Applied::Done;
    const auto held = model.find(pos);
    if (op == D || size == 0) {
      if (held != model.end()) {
        model_bytes -= held->second.market_maker.size();
        model.erase(held);
      }
    } else if (held != model.end()) {
      // others leaves out the row's old text, since a replacement frees it. A held-back row keeps
      // that text and its bytes.
      const std::size_t others = model_bytes - held->second.market_maker.size();
      if (others + mm.size() > SIDE_MAKER_BYTES_LIMIT) {
        expected = Applied::TextHeldBack;
        held->second.price = price;
        held->second.size = size;
      } else {
        model_bytes = others + mm.size();
        held->second = BookRow{mm, price, size};
      }
    } else if (model_bytes + mm.size() > SIDE_MAKER_BYTES_LIMIT) {
      expected = Applied::RefusedNewPosition;
    } else {
      model_bytes += mm.size();
      model.emplace(pos, BookRow{mm, price, size});
    }

    // mm is moved only here, after the model has copied it.
    const Applied got = apply_depth_event(book, ev(B, op, pos, price, size, std::move(mm)));
    ASSERT_EQ(got, expected);
    ++seen[got];
    ASSERT_LE(book.bids.maker_bytes(), SIDE_MAKER_BYTES_LIMIT);
    ASSERT_EQ(book.bids.maker_bytes(), model_bytes);
    // Rows are compared one by one every 101 steps, while the byte count is checked at each step.
    if (i % 101 == 0) {
      const Rows rows = rows_of(book.bids);
      ASSERT_EQ(maker_bytes_of(rows), model_bytes);
      ASSERT_TRUE(rows == model);  // not printed: long texts
    }
  }
  EXPECT_TRUE(rows_of(book.bids) == model);
  // The bound was met both ways, often.
  EXPECT_GT(seen[Applied::TextHeldBack], 100u);
  EXPECT_GT(seen[Applied::RefusedNewPosition], 100u);
}

// A NaN row put into a side directly never becomes the best price, wherever it sits.
TEST(BookOrderBook, BestPricesSkipNaNRows) {
  for (bool nan_first : {true, false}) {
    SCOPED_TRACE(nan_first ? "NaN first" : "NaN last");
    OrderBook book;
    // assign stores a row without apply_depth_event, so a NaN price stays in the side, where an
    // event with that price would have removed the row.
    if (nan_first) book.bids.assign(0, BookRow{"X", QUIET_NAN, 1});
    book.bids.assign(1, BookRow{"Y", 10.0, 1});
    if (!nan_first) book.bids.assign(2, BookRow{"X", QUIET_NAN, 1});
    // The asks hold only a NaN row, so there is no best ask at all.
    book.asks.assign(0, BookRow{"X", QUIET_NAN, 1});
    EXPECT_EQ(best_bid(book), 10.0);
    EXPECT_FALSE(best_ask(book));
  }
}

}  // namespace
}  // namespace vantrel::book
