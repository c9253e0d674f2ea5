/*
 * Keeps two vectors of rows, index 1 for bids and 0 for asks, and turns each change into one depth
 * message. open() fills a snapshot row, next() makes the steady stream of inserts, updates and
 * deletes, and tagged() rewrites the best bid's first row. Every path ends in row_message, which
 * prices a row from its position and the market's current mid, so prices follow the mid without
 * rows storing them.
 */
#include "depth_book.hpp"

#include <algorithm>

namespace vantrel::sim {

namespace {

const char* const MAKERS[] = {"NSDQ", "ARCA",     "BATS", "EDGX", "IEX",   "MEMX",
                              "NYSE", "DRCTEDGE", "BYX",  "CHX",  "PEARL", "LTSE"};
constexpr int MAKER_COUNT = sizeof(MAKERS) / sizeof(MAKERS[0]);

}  // namespace

// n_ is clamped before share_, book_ and pick_ use it, which relies on the member order in the
// header. Example: 120 rows gives share_ 2 and 60 levels; 30 rows gives share_ 1.
DepthBook::DepthBook(std::int32_t request_id, std::int32_t rows, int server_version)
    : request_id_(request_id),
      server_version_(server_version),
      n_(std::clamp(rows, 0, MAX_ROWS_PER_SIDE)),
      // With more than 50 rows several makers share a level, keeping about 50 levels per side.
      share_(std::max(1, n_ / 50)),
      book_{std::vector<Row>(static_cast<std::size_t>(n_)), std::vector<Row>(static_cast<std::size_t>(n_))},
      pick_(0, std::max(0, n_ - 1)) {}

gateway_proto::FieldWriter DepthBook::row_message(int side, int pos, std::int32_t op, const Market& mk,
                                                     std::string_view maker) const {
  // With share_ 2, positions 4 and 5 both sit at level 2, so a bid there is priced at mid minus 3
  // cents and an ask at mid plus 3.
  const int level = pos / share_;
  // Gateway side codes: 1 bid, 0 ask.
  const std::int64_t cents = side == 1 ? mk.mid_cents - 1 - level : mk.mid_cents + 1 + level;
  return gateway_proto::market_depth_l2(server_version_, request_id_, pos, maker, op, side,
                                        static_cast<double>(cents) / 100.0,
                                        book_[side][static_cast<std::size_t>(pos)].size);
}

// Positions sharing a price level get different market makers.
gateway_proto::FieldWriter DepthBook::row_message(int side, int pos, std::int32_t op,
                                                     const Market& mk) const {
  // The offset of 5 per side gives a bid and an ask at the same position different makers;
  // positions past the list's end wrap round.
  return row_message(side, pos, op, mk, MAKERS[(pos + side * 5) % MAKER_COUNT]);
}

gateway_proto::FieldWriter DepthBook::open(int side, int pos, const Market& mk, std::mt19937& rng) {
  auto& r = book_[side][static_cast<std::size_t>(pos)];
  r.present = true;
  r.size = 100.0 * lots_(rng);
  return row_message(side, pos, 0, mk);
}

gateway_proto::FieldWriter DepthBook::next(const Market& mk, std::mt19937& rng) {
  const int side = static_cast<int>(counter_++ & 1);
  // About 70 percent of changes advance this side's sweep cursor, which wraps at n_; the rest pick
  // a uniform position. Callers need rows() above zero.
  const int pos = percent_(rng) < 70 ? sweep_[side]++ % n_ : pick_(rng);
  auto& r = book_[side][static_cast<std::size_t>(pos)];
  std::int32_t op = 1;
  if (!r.present) {
    op = 0;
    r.present = true;
  } else if (pos == n_ - 1 && n_ > 1 && percent_(rng) < 20) {
    op = 2;
    r.present = false;
  }
  // A delete keeps the old size, which the message still carries.
  if (op != 2) r.size = 100.0 * lots_(rng);
  return row_message(side, pos, op, mk);
}

gateway_proto::FieldWriter DepthBook::tagged(const Market& mk, std::mt19937& rng, std::string_view maker) {
  // op is 0 the first time this row is filled, 1 after, so the first message for the row is an
  // insert.
  auto& r = book_[1][0];
  const std::int32_t op = r.present ? 1 : 0;
  r.present = true;
  r.size = 100.0 * lots_(rng);
  return row_message(1, 0, op, mk, maker);
}

}  // namespace vantrel::sim
