// Book hot paths: applying depth events, aggregating one side, one statistics step.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "book/book_stats.hpp"
#include "book/order_book.hpp"
#include "book/price_levels.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::book;

const char* const MAKERS[] = {"ARCA", "NSDQ", "EDGX", "BATS", "IEX", "MEMX", "NYSE", ""};

// A stream like the gateway's: mostly updates over 100 positions per side, some inserts and deletes.
std::vector<DepthEvent> make_stream(std::size_t count) {
  std::mt19937 rng(42);
  std::vector<DepthEvent> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    DepthEvent e;
    e.side = rng() % 2 ? Side::Bid : Side::Ask;
    const unsigned r = rng() % 10;
    e.operation = r < 7 ? DepthOperation::Update : r < 9 ? DepthOperation::Insert : DepthOperation::Delete;
    e.position = static_cast<std::int32_t>(rng() % 100);
    e.price = 100.0 + static_cast<double>(rng() % 200) / 100.0;
    e.size = static_cast<std::int64_t>(rng() % 50 + 1) * 100;
    e.market_maker = MAKERS[rng() % 8];
    out.push_back(std::move(e));
  }
  return out;
}

// Each event is copied from the pool before it is applied (apply consumes it), so the copy of the
// short market-maker text is part of the figure, as the decoder's construction of an event would be.
void BM_ApplyDepthEvent(benchmark::State& state) {
  const auto stream = make_stream(1 << 14);
  OrderBook book;
  std::size_t i = 0;
  for (auto _ : state) {
    DepthEvent e = stream[i++ & (stream.size() - 1)];
    apply_depth_event(book, std::move(e));
  }
  benchmark::DoNotOptimize(book.update_count);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ApplyDepthEvent);

// A hostile stream against full sides: every event a row at a position the book has no room for.
void BM_ApplyDepthEventFullSide(benchmark::State& state) {
  OrderBook book;
  for (std::size_t i = 0; i < SIDE_ROW_LIMIT; ++i) {
    const auto pos = static_cast<std::int32_t>(i);
    (void)book.bids.assign(pos, BookRow{"ARCA", 100.0, 100});
    (void)book.asks.assign(pos, BookRow{"ARCA", 100.1, 100});
  }
  auto stream = make_stream(1 << 14);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    stream[i].operation = DepthOperation::Insert;
    stream[i].position = static_cast<std::int32_t>(SIDE_ROW_LIMIT + i);
  }
  std::size_t i = 0;
  for (auto _ : state) {
    DepthEvent e = stream[i++ & (stream.size() - 1)];
    benchmark::DoNotOptimize(apply_depth_event(book, std::move(e)));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ApplyDepthEventFullSide);

// 500 rows spread over `levels` prices, several makers per price.
SideMap make_side(std::size_t rows, std::size_t levels) {
  std::mt19937 rng(7);
  SideMap side;
  for (std::size_t i = 0; i < rows; ++i) {
    const double price = 100.0 + static_cast<double>(i % levels) * 0.01;
    side.assign(static_cast<std::int32_t>(i),
                BookRow{MAKERS[rng() % 8], price, static_cast<std::int64_t>(rng() % 50 + 1) * 100});
  }
  return side;
}

// Args: rows, distinct prices, levels kept.
void BM_AggregateLevels(benchmark::State& state) {
  const SideMap side =
      make_side(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const auto n = static_cast<std::size_t>(state.range(2));
  for (auto _ : state) {
    auto levels = aggregate_levels(side, n, true);
    benchmark::DoNotOptimize(levels.data());
  }
}
BENCHMARK(BM_AggregateLevels)->Args({500, 50, 50})->Args({500, 200, 50})->Unit(benchmark::kMicrosecond);

// A steady-state step: full windows, 50 levels per side, a best bid that keeps moving.
void BM_UpdateStats(benchmark::State& state) {
  const auto bids = aggregate_levels(make_side(150, 50), 50, true);
  const auto asks = aggregate_levels(make_side(150, 50), 50, false);
  BookStats stats;
  double bid = 100.0;
  for (int i = 0; i < 30; ++i) (void)update_stats(stats, bids, asks, bid += (i % 3 ? 0.01 : -0.01));
  int i = 0;
  for (auto _ : state) {
    bid += (++i % 3) ? 0.01 : -0.01;
    auto snap = update_stats(stats, bids, asks, bid);
    benchmark::DoNotOptimize(snap);
  }
}
BENCHMARK(BM_UpdateStats);

}  // namespace

BENCHMARK_MAIN();
