// Decoding a recorded stream of MarketDepthL2 frames: frame split, body split, typed reads, DepthEvent.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/market_events.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/request.hpp"
#include "ibkr/wire/response.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::ibkr;

constexpr int kServerVersion = 187;
constexpr int kFrames = 20000;
constexpr std::size_t kReadSize = 64 * 1024;

std::string recorded_stream() {
  static const char* makers[] = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "MEMX"};
  std::string out;
  double mid = 187.40;
  for (int i = 0; i < kFrames; ++i) {
    mid += (i % 7 == 0 ? 0.01 : 0.0) - (i % 11 == 0 ? 0.01 : 0.0);
    RequestMessage m;
    const int side = i & 1;
    const int pos = i % 50;
    m.push(std::int32_t{13}).push(std::int32_t{1}).push(std::int32_t{9001}).push(std::int32_t{pos});
    m.push(makers[i % 6]).push(std::int32_t{i % 3}).push(std::int32_t{side});
    m.push_double(std::round((side ? mid - 0.01 * pos : mid + 0.01 * pos) * 100) / 100);
    m.push_double(100.0 * (1 + i % 40)).push(true);
    out += m.frame();
  }
  return out;
}

std::int64_t to_size(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (x < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

bool decode_l2(ResponseMessage& m, DepthEvent& ev) {
  m.skip(3);  // id, version, request id (routing read it already)
  auto pos = m.next_int();
  auto mm = m.next_string();
  auto op = m.next_int();
  auto side = m.next_int();
  auto price = m.next_double();
  auto size = m.next_double();
  if (!pos || !mm || !op || !side || !price || !size) return false;
  ev.position = *pos;
  ev.market_maker = std::move(*mm);
  ev.operation = *op == 0   ? DepthOperation::Insert
                 : *op == 2 ? DepthOperation::Delete
                            : DepthOperation::Update;
  ev.side = *side == 1 ? Side::Bid : Side::Ask;
  ev.price = *price;
  ev.size = to_size(*size);
  return true;
}

void BM_DecodeMarketDepthL2Stream(benchmark::State& state) {
  const std::string stream = recorded_stream();
  std::int64_t messages = 0;
  double checksum = 0;
  for (auto _ : state) {
    FrameReader reader;
    ResponseMessage m({}, kServerVersion);
    for (std::size_t off = 0; off < stream.size(); off += kReadSize) {
      reader.feed(std::string_view(stream).substr(off, kReadSize));
      for (;;) {
        auto body = reader.next_view();
        if (!body.ok() || !*body) break;
        m.reset(**body);
        DepthEvent ev;
        if (decode_l2(m, ev)) {
          checksum += ev.price;
          ++messages;
        }
        benchmark::DoNotOptimize(ev);
      }
    }
  }
  benchmark::DoNotOptimize(checksum);
  if (messages != static_cast<std::int64_t>(state.iterations()) * kFrames) state.SkipWithError("frames lost");
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeMarketDepthL2Stream)->Unit(benchmark::kMillisecond);

// The per-field pieces, to see where the time goes.
void BM_SplitBody(benchmark::State& state) {
  const std::string body = std::string(
      "13\0"
      "1\0"
      "9001\0"
      "3\0"
      "NSDQ\0"
      "2\0"
      "0\0"
      "187.42\0"
      "200\0"
      "1\0",
      34);
  for (auto _ : state) benchmark::DoNotOptimize(split_body(body));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SplitBody);

}  // namespace

BENCHMARK_MAIN();
