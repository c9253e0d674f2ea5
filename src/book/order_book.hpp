#pragma once
// The depth rows of one symbol, one map per side keyed by the gateway's row position.
// Pure in-memory state: no lock, no I/O; the owner serialises access.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/market_events.hpp"

namespace vantrel::book {

// How far one side can grow. A real gateway sends about as many rows as the session asked for (tens, with
// short market-maker texts); the bounds are far above that and only stop a gateway that keeps inventing
// positions, or sends huge market-maker texts, from growing the book and every record built from it
// without end: a side reaches them at about 3 MiB (rows, their slots and the texts). The row bound
// applies to rows at new positions. The byte bound applies to every row stored, at a new position or a
// held one, so a gateway that swaps short texts for long ones at the positions it holds is stopped too.
inline constexpr std::size_t SIDE_ROW_LIMIT = 10'000;
inline constexpr std::size_t SIDE_MAKER_BYTES_LIMIT = 1u << 20;

// One depth row of a side. The size is never 0 inside a book (0 removes the row).
struct BookRow {
  std::string market_maker;  // empty for rows without one
  double price = 0.0;
  std::int64_t size = 0;

  bool operator==(const BookRow&) const = default;
};

// What storing one row did, by SideMap::assign and apply_depth_event.
enum class Applied : std::uint8_t {
  Done,
  // An insert or update at a held position whose market-maker text would have taken the side past
  // SIDE_MAKER_BYTES_LIMIT: the row took the event's price and size and kept its previous text.
  TextHeldBack,
  // An insert or update for a position the side does not hold, refused by the side's bounds: nothing
  // changed but update_count.
  RefusedNewPosition,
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
  // The lengths of the market-maker texts of every row.
  std::size_t maker_bytes() const { return maker_bytes_; }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Stores the row under the position. The side's texts never pass SIDE_MAKER_BYTES_LIMIT:
  // - a position that holds no row is refused (RefusedNewPosition, nothing stored) when the side holds
  //   SIDE_ROW_LIMIT rows or the row's market maker would take the side's texts past the byte bound;
  // - a held position always takes the row's price and size. It takes the row's market maker too unless
  //   that would take the side's texts past the byte bound; then it keeps its previous market maker
  //   (TextHeldBack). A text no longer than the one held always fits, so a shorter text frees bytes.
  //   The previous text rather than an empty one: it is already counted and was the gateway's own for the
  //   position, whereas an empty text would show the row without the maker the gateway gave it.
  Applied assign(std::int32_t position, BookRow row);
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
  std::size_t maker_bytes_ = 0;
};

struct OrderBook {
  SideMap bids;
  SideMap asks;
  std::uint64_t update_count = 0;  // events applied since the book was created
};

// Applies one depth event: insert and update store the row (replacing one at the position, within the
// side's bounds: see SideMap::assign), delete or a size of 0 removes it; every event raises update_count
// by 1. Does not fail.
//
// An insert or update whose price is not a number stores nothing and removes the row at its position:
// the gateway has said the old row is gone, and a NaN price has no place in the orderings of the best
// prices and of the levels. The event still counts.
//
// The book logs nothing: a refused row or a held-back text is reported to the caller, which decides what
// to say.
Applied apply_depth_event(OrderBook& book, DepthEvent event);

// Highest bid price over every row of the side; absent when the side is empty.
std::optional<double> best_bid(const OrderBook& book);
// Lowest ask price over every row of the side; absent when the side is empty.
std::optional<double> best_ask(const OrderBook& book);
// best_ask - best_bid when both are present; not clamped, so a crossed book gives a negative spread.
std::optional<double> spread(const OrderBook& book);

}  // namespace vantrel::book
