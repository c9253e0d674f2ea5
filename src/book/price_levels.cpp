#include "book/price_levels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vantrel::book {

std::int64_t price_key(double price) {
  const double x = price * PRICE_KEY_SCALE;
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  // Round half away from zero without a libm call: the truncation and the remaining fraction are exact
  // (below 2^52 the fraction is computed exactly; above it x is already an integer).
  std::int64_t t = static_cast<std::int64_t>(x);
  const double frac = x - static_cast<double>(t);
  if (frac >= 0.5) {
    ++t;
  } else if (frac <= -0.5) {
    --t;
  }
  return t;
}

namespace {

// Two's-complement addition without signed-overflow UB.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// Levels rarely hold more than a handful of rows: an insertion sort is stable and allocates nothing
// (std::stable_sort takes a temporary buffer on every call).
template <class It, class Less>
void small_stable_sort(It first, It last, Less less) {
  if (last - first > 32) {
    std::stable_sort(first, last, less);
    return;
  }
  for (It i = first; i != last; ++i) {
    if (i == first || !less(*i, *(i - 1))) continue;  // already in place
    auto x = std::move(*i);
    It j = i;
    for (; j != first && less(x, *(j - 1)); --j) *j = std::move(*(j - 1));
    *j = std::move(x);
  }
}

struct BucketInfo {
  double price;  // of the first row met
  std::int64_t total_size;
  std::uint32_t rows;
};

}  // namespace

AggregatedLevel finish_level(LevelBucket bucket) {
  small_stable_sort(bucket.exchanges.begin(), bucket.exchanges.end(),
                    [](const ExchangeSize& a, const ExchangeSize& b) { return a.second > b.second; });
  return AggregatedLevel{bucket.price, bucket.total_size, std::move(bucket.exchanges)};
}

// One pass groups the rows by key in an open-addressing table, counting each bucket; only the n best
// buckets are then ordered and given their pairs in a second pass over the same rows, so dropped
// levels never copy a text.
std::vector<AggregatedLevel> aggregate_levels(const SideMap& side, std::size_t n, bool descending) {
  std::vector<AggregatedLevel> out;
  if (n == 0 || side.empty()) return out;

  const std::size_t rows = side.size();
  const std::size_t cap = std::bit_ceil(rows * 2);
  const std::size_t mask = cap - 1;
  constexpr std::uint32_t EMPTY = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::int64_t key;
    std::uint32_t bucket_plus_one;  // 0 marks an empty slot, so the table starts as plain zeroes
  };
  std::vector<Slot> table(cap);
  std::vector<BucketInfo> buckets;
  buckets.reserve(rows);
  std::vector<std::uint32_t> row_bucket;  // bucket of each row in scan order; EMPTY for a NaN price
  row_bucket.reserve(rows);

  for (const auto& e : side) {
    const BookRow& row = e.row;
    if (std::isnan(row.price)) {
      row_bucket.push_back(EMPTY);
      continue;
    }
    const std::int64_t key = price_key(row.price);
    std::size_t i =
        static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (table[i].bucket_plus_one != 0 && table[i].key != key) i = (i + 1) & mask;
    if (table[i].bucket_plus_one == 0) {
      buckets.push_back(BucketInfo{row.price, 0, 0});
      table[i] = Slot{key, static_cast<std::uint32_t>(buckets.size())};
    }
    const std::uint32_t bucket = table[i].bucket_plus_one - 1;
    BucketInfo& b = buckets[bucket];
    b.total_size = wrap_add(b.total_size, row.size);
    ++b.rows;
    row_bucket.push_back(bucket);
  }

  // Different keys have different prices, so any sort gives the same order.
  std::vector<std::uint32_t> order(buckets.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t keep = std::min(n, order.size());
  auto by_price = [&](std::uint32_t a, std::uint32_t b) {
    return descending ? buckets[a].price > buckets[b].price : buckets[a].price < buckets[b].price;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), by_price);

  // The kept levels' rows, grouped level by level in the order met: each level's slice of `members`
  // starts at its offset. Ordering these (size, row) entries first means every text is copied once,
  // straight into its final place.
  std::vector<std::uint32_t> level_of(buckets.size(), EMPTY);
  std::vector<std::uint32_t> offset(keep + 1, 0);
  for (std::size_t l = 0; l < keep; ++l) {
    level_of[order[l]] = static_cast<std::uint32_t>(l);
    offset[l + 1] = offset[l] + buckets[order[l]].rows;
  }
  struct Member {
    std::int64_t size;
    std::uint32_t row;
  };
  std::vector<Member> members(offset[keep]);
  std::vector<std::uint32_t> fill(offset.begin(), offset.end() - 1);
  const auto entries = side.begin();
  for (std::uint32_t r = 0; r < rows; ++r) {
    const std::uint32_t b = row_bucket[r];
    if (b == EMPTY || level_of[b] == EMPTY) continue;
    members[fill[level_of[b]]++] = Member{entries[r].row.size, r};
  }

  out.reserve(keep);
  for (std::size_t l = 0; l < keep; ++l) {
    const auto first = members.begin() + offset[l];
    const auto last = members.begin() + offset[l + 1];
    small_stable_sort(first, last, [](const Member& a, const Member& b) { return a.size > b.size; });
    LevelBucket lb{buckets[order[l]].price, buckets[order[l]].total_size, {}};
    lb.exchanges.reserve(static_cast<std::size_t>(last - first));
    for (auto m = first; m != last; ++m) lb.exchanges.emplace_back(entries[m->row].row.market_maker, m->size);
    // The pairs are already in order; finish_level stays the one definition of that order.
    out.push_back(finish_level(std::move(lb)));
  }
  return out;
}

}  // namespace vantrel::book
