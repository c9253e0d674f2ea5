// One depth-update emitting step as the depth feed does it on a tick: both sides aggregated to the
// display depth, best prices, one statistics step, and the record's JSON text.
#include <benchmark/benchmark.h>

#include <string>

#include "book/book_stats.hpp"
#include "book/order_book.hpp"
#include "book/price_levels.hpp"
#include "shell/payloads.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::book;

// 50 levels per side, three market makers per level, prices two decimals apart from the mid.
OrderBook make_book() {
  const char* const makers[] = {"ARCA", "NSDQ", "EDGX"};
  OrderBook book;
  std::int32_t pos = 0;
  for (int level = 0; level < 50; ++level) {
    for (int m = 0; m < 3; ++m) {
      const std::int64_t size = 100 * (1 + (level * 7 + m * 3) % 40);
      apply_depth_event(
          book, DepthEvent{makers[m], 100.00 - level * 0.01, size, pos, Side::Bid, DepthOperation::Insert});
      apply_depth_event(
          book, DepthEvent{makers[m], 100.01 + level * 0.01, size, pos, Side::Ask, DepthOperation::Insert});
      ++pos;
    }
  }
  return book;
}

void BM_DepthUpdateStep(benchmark::State& state) {
  const OrderBook book = make_book();
  BookStats stats;
  std::size_t bytes = 0;
  for (auto _ : state) {
    shell::DepthUpdatePayload p;
    p.bids = aggregate_levels(book.bids, 50, true);
    p.asks = aggregate_levels(book.asks, 50, false);
    p.best_bid = best_bid(book);
    p.best_ask = best_ask(book);
    p.spread = spread(book);
    p.update_count = book.update_count;
    const StatsSnapshot s = update_stats(stats, p.bids, p.asks, p.best_bid);
    p.pressure = s.pressure;
    p.pressure_z = s.pressure_z;
    p.cumulative_delta = s.cumulative_delta;
    p.upticks = s.upticks;
    p.downticks = s.downticks;
    p.total_volume = 1234567.0;
    p.vwap = 100.0042;
    std::string json = shell::to_json(p);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DepthUpdateStep)->Unit(benchmark::kMicrosecond);

// The JSON text alone, for the same record.
void BM_DepthUpdateJson(benchmark::State& state) {
  const OrderBook book = make_book();
  shell::DepthUpdatePayload p;
  p.bids = aggregate_levels(book.bids, 50, true);
  p.asks = aggregate_levels(book.asks, 50, false);
  p.best_bid = best_bid(book);
  p.best_ask = best_ask(book);
  p.spread = spread(book);
  p.pressure = 1.0;
  for (auto _ : state) {
    std::string json = shell::to_json(p);
    benchmark::DoNotOptimize(json.data());
  }
}
BENCHMARK(BM_DepthUpdateJson)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
