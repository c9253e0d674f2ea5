// Replays tests/book/fixtures/replay.txt (its header describes the format) through the book,
// the aggregation and the statistics, checking the figures the fixture states after every tick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "book/book_stats.hpp"
#include "book/order_book.hpp"
#include "book/price_levels.hpp"

namespace vantrel::book {
namespace {

// Pieces come from std::getline, so an empty string gives no pieces and a trailing separator adds
// no empty last piece.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

// strtod must consume the whole word. On a failure the error is recorded but the partly parsed
// value is still returned, so "1.5x" yields 1.5.
double num(const std::string& s) {
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "bad number '" << s << "'";
  return v;
}

// A lone "-" in the fixture means the value is absent.
std::optional<double> opt_num(const std::string& s) {
  if (s == "-") return std::nullopt;
  return num(s);
}

// "<price>=<total>:<mm>/<size>,..."
AggregatedLevel parse_level(const std::string& text) {
  AggregatedLevel l;
  const auto eq = text.find('=');
  const auto colon = text.find(':');
  EXPECT_TRUE(eq != std::string::npos && colon != std::string::npos) << text;
  l.price = num(text.substr(0, eq));
  l.total_size = std::stoll(text.substr(eq + 1, colon - eq - 1));
  for (const auto& pair : split(text.substr(colon + 1), ',')) {
    const auto slash = pair.find('/');
    std::string mm = pair.substr(0, slash);
    // A "-" stands for an empty market maker, which a blank word cannot express.
    if (mm == "-") mm.clear();
    l.exchanges.emplace_back(mm, std::stoll(pair.substr(slash + 1)));
  }
  return l;
}

// Presence must match, and only when both hold a value are they compared within tol. The ASSERT
// returns from this helper only, not from the test.
void expect_near_opt(std::optional<double> actual, std::optional<double> expected, double tol,
                     const char* what) {
  ASSERT_EQ(actual.has_value(), expected.has_value()) << what;
  if (actual) {
    EXPECT_NEAR(*actual, *expected, tol) << what;
  }
}

TEST(BookReplay, RecordedStreamStepByStep) {
  const std::string path = std::string(ORIEL_SOURCE_DIR) + "/tests/book/fixtures/replay.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;

  OrderBook book;
  BookStats stats;
  std::vector<AggregatedLevel> bids, asks;
  StatsSnapshot snap;
  int ticks = 0, checks = 0;
  std::string line;
  int lineno = 0;
  // bids, asks and snap hold the results of the latest tick line, and every check line compares
  // against them, so checks must come after the tick they describe.
  while (std::getline(in, line)) {
    ++lineno;
    if (line.empty() || line[0] == '#') continue;
    SCOPED_TRACE("line " + std::to_string(lineno) + ": " + line);
    std::istringstream ls(line);
    std::vector<std::string> w;
    for (std::string t; ls >> t;) w.push_back(t);
    const std::string& kind = w[0];
    if (kind == "ev") {
      ASSERT_GE(w.size(), 6u);
      DepthEvent e;
      // Any side other than "B" is read as ask, and any operation other than "I" or "U" as delete.
      e.side = w[1] == "B" ? Side::Bid : Side::Ask;
      e.operation = w[2] == "I"   ? DepthOperation::Insert
                    : w[2] == "U" ? DepthOperation::Update
                                  : DepthOperation::Delete;
      e.position = std::stoi(w[3]);
      e.price = num(w[4]);
      e.size = std::stoll(w[5]);
      // An optional seventh word names the market maker.
      if (w.size() > 6) e.market_maker = w[6];
      apply_depth_event(book, std::move(e));
    } else if (kind == "tick") {
      ASSERT_EQ(w.size(), 2u);
      const std::size_t depth = std::stoul(w[1]);
      // Bids are ordered highest first and asks lowest first, both cut to the tick's depth.
      bids = aggregate_levels(book.bids, depth, true);
      asks = aggregate_levels(book.asks, depth, false);
      // The statistics take this tick's levels together with the book's current best bid.
      snap = update_stats(stats, bids, asks, best_bid(book));
      ++ticks;
    } else if (kind == "bids" || kind == "asks") {
      std::vector<AggregatedLevel> expected;
      for (std::size_t i = 1; i < w.size(); ++i) expected.push_back(parse_level(w[i]));
      EXPECT_EQ(kind == "bids" ? bids : asks, expected);
      ++checks;
    } else if (kind == "best") {
      ASSERT_EQ(w.size(), 4u);
      EXPECT_EQ(best_bid(book), opt_num(w[1]));
      EXPECT_EQ(best_ask(book), opt_num(w[2]));
      expect_near_opt(spread(book), opt_num(w[3]), 1e-9, "spread");
      ++checks;
    } else if (kind == "count") {
      EXPECT_EQ(book.update_count, std::stoull(w[1]));
      ++checks;
    } else if (kind == "stats") {
      ASSERT_EQ(w.size(), 6u);
      EXPECT_NEAR(snap.pressure, num(w[1]), 1e-9);
      expect_near_opt(snap.pressure_z, opt_num(w[2]), 1e-9, "pressure_z");
      EXPECT_NEAR(snap.cumulative_delta, num(w[3]), 1e-9);
      EXPECT_EQ(snap.upticks, std::stoul(w[4]));
      EXPECT_EQ(snap.downticks, std::stoul(w[5]));
      ++checks;
    } else {
      ADD_FAILURE() << "unknown line kind " << kind;
    }
  }
  // Guards against a fixture that silently failed to parse.
  EXPECT_EQ(ticks, 14);
  // Fourteen ticks and 14 × 5 = 70 check lines, of any kind, are expected.
  EXPECT_EQ(checks, 14 * 5);
}

}  // namespace
}  // namespace vantrel::book
