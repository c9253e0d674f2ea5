#pragma once
// The depth rows of one symbol, one map per side keyed by the gateway's row position.
// Pure in-memory state: no lock, no I/O; the owner serialises access.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/market_events.hpp"

namespace vantrel::book {

// One depth row of a side. The size is never 0 inside a book (0 removes the row).
struct BookRow {
  std::string market_maker;  // empty for rows without one
  double price = 0.0;
  std::int64_t size = 0;

  bool operator==(const BookRow&) const = default;
};

// The rows of one side keyed by position. A position is a key, not an index: inserting never moves
// other rows and removing never closes a gap.
//
// Rows sit densely in one vector so that aggregation and the best prices scan contiguous memory.
// A position finds its slot through a flat table for the small non-negative positions the gateway
// uses, and through a hash map for any other position. Removal moves the last row into the freed
// slot, so the iteration order is unspecified, as for any hashed map.
class SideMap {
 public:
  struct Entry {
    std::int32_t position = 0;
    BookRow row;
  };
  using const_iterator = std::vector<Entry>::const_iterator;

  // The row at a position, or null. The pointer is valid until the next change of the map.
  const BookRow* find(std::int32_t position) const;
  bool contains(std::int32_t position) const { return find(position) != nullptr; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Stores the row under the position, replacing a row already there whole.
  void assign(std::int32_t position, BookRow row);
  // Removes the row under the position; false when there was none.
  bool erase(std::int32_t position);
  void clear();

 private:
  static constexpr std::int32_t DIRECT_LIMIT = 4096;
  static constexpr std::uint32_t NONE = UINT32_MAX;

  std::uint32_t slot_of(std::int32_t position) const;
  void set_slot(std::int32_t position, std::uint32_t slot);

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> direct_;  // position -> slot, for 0 <= position < DIRECT_LIMIT
  std::unordered_map<std::int32_t, std::uint32_t> other_;  // every other position -> slot
};

struct OrderBook {
  SideMap bids;
  SideMap asks;
  std::uint64_t update_count = 0;  // events applied since the book was created
};

// Applies one depth event: insert and update store the row (replacing one at the position), delete or a
// size of 0 removes it; every event raises update_count by 1. Does not fail.
//
// An insert or update whose price is not a number stores nothing and removes the row at its position:
// the gateway has said the old row is gone, and a NaN price has no place in the orderings of the best
// prices and of the levels. The event still counts.
void apply_depth_event(OrderBook& book, DepthEvent event);

// Highest bid price over every row of the side; absent when the side is empty.
std::optional<double> best_bid(const OrderBook& book);
// Lowest ask price over every row of the side; absent when the side is empty.
std::optional<double> best_ask(const OrderBook& book);
// best_ask - best_bid when both are present; not clamped, so a crossed book gives a negative spread.
std::optional<double> spread(const OrderBook& book);

}  // namespace vantrel::book
