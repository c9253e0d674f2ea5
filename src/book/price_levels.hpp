#pragma once
// Aggregation of one side of the book into price levels, best price first, cut to the display depth.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "book/order_book.hpp"

namespace vantrel::book {

// Rows whose prices round to the same multiple of 1 / PRICE_KEY_SCALE form one level.
inline constexpr double PRICE_KEY_SCALE = 10000.0;

using ExchangeSize = std::pair<std::string, std::int64_t>;  // market maker (copy), row size

struct AggregatedLevel {
  double price = 0.0;           // the price of the first row of the level met while scanning; not rounded
  std::int64_t total_size = 0;  // sum of the sizes of the level's rows
  std::vector<ExchangeSize> exchanges;  // one pair per row, largest size first

  bool operator==(const AggregatedLevel&) const = default;
};

// The accumulator of one price key while a side is scanned; pairs in the order met.
struct LevelBucket {
  double price = 0.0;
  std::int64_t total_size = 0;
  std::vector<ExchangeSize> exchanges;
};

// price * PRICE_KEY_SCALE rounded half away from zero, converted with saturation; NaN gives 0.
std::int64_t price_key(double price);

// Sorts the pairs by size, largest first, keeping the met order of equal sizes; takes the bucket over.
AggregatedLevel finish_level(LevelBucket bucket);

inline bool price_desc(const AggregatedLevel& a, const AggregatedLevel& b) { return a.price > b.price; }
inline bool price_asc(const AggregatedLevel& a, const AggregatedLevel& b) { return a.price < b.price; }

// At most n levels of the side, highest price first when descending (bids), lowest first otherwise
// (asks). Rows whose price is not a number are left out (a book never holds them; see apply_depth_event).
std::vector<AggregatedLevel> aggregate_levels(const SideMap& side, std::size_t n, bool descending);

}  // namespace vantrel::book
