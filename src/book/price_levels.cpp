#include "book/price_levels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace vantrel::book {

std::int64_t price_key(double price) {
  const double r = std::round(price * PRICE_KEY_SCALE);  // std::round: halves away from zero
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

namespace {

// Two's-complement addition without signed-overflow UB.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

bool larger_size(const ExchangeSize& a, const ExchangeSize& b) { return a.second > b.second; }

// A level rarely has more than a handful of pairs: insertion sort is stable and allocates nothing.
void stable_sort_pairs(std::vector<ExchangeSize>& v) {
  if (v.size() > 32) {
    std::stable_sort(v.begin(), v.end(), larger_size);
    return;
  }
  for (std::size_t i = 1; i < v.size(); ++i) {
    ExchangeSize x = std::move(v[i]);
    std::size_t j = i;
    for (; j > 0 && larger_size(x, v[j - 1]); --j) v[j] = std::move(v[j - 1]);
    v[j] = std::move(x);
  }
}

struct BucketInfo {
  double price;  // of the first row met
  std::int64_t total_size;
  std::uint32_t rows;
};

}  // namespace

AggregatedLevel finish_level(LevelBucket bucket) {
  stable_sort_pairs(bucket.exchanges);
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
  constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  struct Slot {
    std::int64_t key;
    std::uint32_t bucket;
  };
  std::vector<Slot> table(cap, Slot{0, kEmpty});
  std::vector<BucketInfo> buckets;
  buckets.reserve(rows);
  std::vector<std::uint32_t> row_bucket;  // bucket of each row in scan order; kEmpty for a NaN price
  row_bucket.reserve(rows);

  for (const auto& e : side) {
    const BookRow& row = e.row;
    if (std::isnan(row.price)) {
      row_bucket.push_back(kEmpty);
      continue;
    }
    const std::int64_t key = price_key(row.price);
    std::size_t i = static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (table[i].bucket != kEmpty && table[i].key != key) i = (i + 1) & mask;
    if (table[i].bucket == kEmpty) {
      table[i] = Slot{key, static_cast<std::uint32_t>(buckets.size())};
      buckets.push_back(BucketInfo{row.price, 0, 0});
    }
    BucketInfo& b = buckets[table[i].bucket];
    b.total_size = wrap_add(b.total_size, row.size);
    ++b.rows;
    row_bucket.push_back(table[i].bucket);
  }

  // Different keys have different prices, so any sort gives the same order.
  std::vector<std::uint32_t> order(buckets.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::size_t keep = std::min(n, order.size());
  auto by_price = [&](std::uint32_t a, std::uint32_t b) {
    return descending ? buckets[a].price > buckets[b].price : buckets[a].price < buckets[b].price;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), by_price);

  // bucket -> its index among the kept levels
  std::vector<std::uint32_t> level_of(buckets.size(), kEmpty);
  std::vector<LevelBucket> kept(keep);
  for (std::size_t l = 0; l < keep; ++l) {
    const BucketInfo& b = buckets[order[l]];
    level_of[order[l]] = static_cast<std::uint32_t>(l);
    kept[l].price = b.price;
    kept[l].total_size = b.total_size;
    kept[l].exchanges.reserve(b.rows);
  }
  std::size_t r = 0;
  for (const auto& e : side) {
    const std::uint32_t b = row_bucket[r++];
    if (b == kEmpty || level_of[b] == kEmpty) continue;
    kept[level_of[b]].exchanges.emplace_back(e.row.market_maker, e.row.size);
  }

  out.reserve(keep);
  for (auto& lb : kept) out.push_back(finish_level(std::move(lb)));
  return out;
}

}  // namespace vantrel::book
