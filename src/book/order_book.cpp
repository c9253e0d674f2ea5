/*
 * Keeps each side's rows in a dense vector of entries, with a position-to-slot index split between
 * a flat table for small non-negative positions and a hash map for the rest. slot_of and set_slot
 * are the only paths into that index, and assign and erase keep the index, the entries and the
 * running text-byte count in step. apply_depth_event picks the side and either assigns or erases,
 * while the best prices and the spread scan the entries directly.
 */
#include "book/order_book.hpp"

#include <cmath>
#include <utility>

namespace vantrel::book {

std::uint32_t SideMap::slot_of(std::int32_t position) const {
  if (position >= 0 && position < DIRECT_LIMIT) {
    const auto p = static_cast<std::size_t>(position);
    // A position inside the flat range but past the table's current size holds no row.
    return p < direct_.size() ? direct_[p] : NONE;
  }
  const auto it = other_.find(position);
  return it == other_.end() ? NONE : it->second;
}

void SideMap::set_slot(std::int32_t position, std::uint32_t slot) {
  if (position >= 0 && position < DIRECT_LIMIT) {
    const auto p = static_cast<std::size_t>(position);
    if (p >= direct_.size()) {
      // Clearing a slot past the table is a no-op, since that position holds nothing.
      if (slot == NONE) return;
      // Grow geometrically so that rising positions do not resize on every insert.
      std::size_t n = direct_.empty() ? 64 : direct_.size();
      while (n <= p) n *= 2;
      direct_.resize(n < static_cast<std::size_t>(DIRECT_LIMIT) ? n : DIRECT_LIMIT, NONE);
    }
    direct_[p] = slot;
  } else if (slot == NONE) {
    other_.erase(position);
  } else {
    other_[position] = slot;
  }
}

const BookRow* SideMap::find(std::int32_t position) const {
  const std::uint32_t s = slot_of(position);
  return s == NONE ? nullptr : &entries_[s].row;
}

Applied SideMap::assign(std::int32_t position, BookRow row) {
  const std::size_t bytes = row.market_maker.size();
  const std::uint32_t s = slot_of(position);
  if (s != NONE) {
    BookRow& held = entries_[s].row;
    // maker_bytes_ counts the held text, so the subtraction cannot wrap.
    const std::size_t others = maker_bytes_ - held.market_maker.size();
    if (others + bytes > SIDE_MAKER_BYTES_LIMIT) {
      held.price = row.price;
      held.size = row.size;
      return Applied::TextHeldBack;
    }
    maker_bytes_ = others + bytes;
    held = std::move(row);
    return Applied::Done;
  }
  if (entries_.size() >= SIDE_ROW_LIMIT || maker_bytes_ + bytes > SIDE_MAKER_BYTES_LIMIT)
    return Applied::RefusedNewPosition;
  // The new row's slot is the entries' size before the push.
  set_slot(position, static_cast<std::uint32_t>(entries_.size()));
  entries_.push_back(Entry{position, std::move(row)});
  maker_bytes_ += bytes;
  return Applied::Done;
}

bool SideMap::erase(std::int32_t position) {
  const std::uint32_t s = slot_of(position);
  if (s == NONE) return false;
  maker_bytes_ -= entries_[s].row.market_maker.size();
  const std::size_t last = entries_.size() - 1;
  // The last entry moves into the freed slot and its position is repointed before the erased
  // position's slot is cleared.
  if (s != last) {
    entries_[s] = std::move(entries_[last]);
    set_slot(entries_[s].position, s);
  }
  entries_.pop_back();
  set_slot(position, NONE);
  return true;
}

void SideMap::clear() {
  entries_.clear();
  direct_.clear();
  other_.clear();
  maker_bytes_ = 0;
}

Applied apply_depth_event(OrderBook& book, DepthEvent event) {
  SideMap& side = event.side == Side::Bid ? book.bids : book.asks;
  // The count rises before the branch, so refused rows and removals of absent positions count too.
  ++book.update_count;
  if (event.operation != DepthOperation::Delete && event.size != 0 && !std::isnan(event.price))
    return side.assign(event.position, BookRow{std::move(event.market_maker), event.price, event.size});
  // This path covers a delete, a size of 0 or a NaN price; erasing a position that holds nothing
  // changes nothing else.
  side.erase(event.position);
  return Applied::Done;
}

namespace {

// better(a, b): a is the better price of the side. NaN rows (only reachable through SideMap::assign)
// are skipped so that they never become a best price.
template <class Better>
std::optional<double> best_of(const SideMap& side, Better better) {
  std::optional<double> best;
  for (const auto& e : side) {
    const double p = e.row.price;
    if (std::isnan(p)) continue;
    if (!best || better(p, *best)) best = p;
  }
  return best;
}

}  // namespace

std::optional<double> best_bid(const OrderBook& book) {
  return best_of(book.bids, [](double a, double b) { return a > b; });
}

std::optional<double> best_ask(const OrderBook& book) {
  return best_of(book.asks, [](double a, double b) { return a < b; });
}

std::optional<double> spread(const OrderBook& book) {
  const auto bid = best_bid(book);
  const auto ask = best_ask(book);
  if (!bid || !ask) return std::nullopt;
  return *ask - *bid;
}

}  // namespace vantrel::book
