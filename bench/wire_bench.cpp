// Decoding a recorded stream of MarketDepthL2 frames: frame split, body split, typed reads, DepthEvent.
// BM_ReaderToDepthEvents runs the reader's and the forwarder's own steps from socket bytes to events;
// its PerMessage twin does the same the way the reader did before batches kept frames as bytes, for
// comparison.
#include <benchmark/benchmark.h>

#include <cstring>
#include <variant>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/market_events.hpp"
#include "ibkr/codec/depth_codec.hpp"
#include "ibkr/market_depth.hpp"
#include "ibkr/router.hpp"
#include "ibkr/subscription_forwarder.hpp"
#include "ibkr/wire/frame_batch.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "ibkr/wire/field_reader.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::ibkr;

constexpr int SERVER_VERSION = 187;
constexpr int FRAMES = 20000;
constexpr std::size_t READ_SIZE = 64 * 1024;

std::string recorded_stream() {
  static const char* makers[] = {"NSDQ", "ARCA", "BATS", "EDGX", "IEX", "MEMX"};
  std::string out;
  double mid = 187.40;
  for (int i = 0; i < FRAMES; ++i) {
    mid += (i % 7 == 0 ? 0.01 : 0.0) - (i % 11 == 0 ? 0.01 : 0.0);
    FieldWriter m;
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

void BM_DecodeMarketDepthL2Stream(benchmark::State& state) {
  const std::string stream = recorded_stream();
  std::int64_t messages = 0;
  double checksum = 0;
  for (auto _ : state) {
    FrameReader reader;
    FieldReader m({}, SERVER_VERSION);
    for (std::size_t off = 0; off < stream.size(); off += READ_SIZE) {
      reader.feed(std::string_view(stream).substr(off, READ_SIZE));
      for (;;) {
        auto body = reader.next_view();
        if (!body.ok() || !*body) break;
        m.reset(**body);
        auto item = decode_depth_item(m);
        if (const auto* ev = std::get_if<DepthEvent>(&item)) {
          checksum += ev->price;
          ++messages;
        }
        benchmark::DoNotOptimize(item);
      }
    }
  }
  benchmark::DoNotOptimize(checksum);
  if (messages != static_cast<std::int64_t>(state.iterations()) * FRAMES) state.SkipWithError("frames lost");
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_DecodeMarketDepthL2Stream)->Unit(benchmark::kMillisecond);

// The reader's and the forwarder's own steps: read into the frame reader, route the read (route_read,
// one recycled batch for the open request), then decode the batch into events in the
// forwarder's chunks (decode_frames with the depth forwarder's decoder), as the feed channel takes them.
constexpr std::size_t SOCKET_READ = 256 * 1024;

// The events a reader benchmark hands on, a chunk at a time as the feed channel takes them.
struct HandedOn {
  std::int64_t events = 0;
  double checksum = 0;
  void take(std::vector<DepthEvent>& chunk) {
    if (!chunk.empty()) checksum += chunk.back().price;
    events += static_cast<std::int64_t>(chunk.size());
    chunk.clear();
  }
  void report(benchmark::State& state) {
    benchmark::DoNotOptimize(checksum);
    if (events != static_cast<std::int64_t>(state.iterations()) * FRAMES) state.SkipWithError("rows lost");
    state.SetItemsProcessed(events);
  }
};

void BM_ReaderToDepthEvents(benchmark::State& state) {
  const std::string stream = recorded_stream();
  HandedOn out;
  FrameBatch spare;
  FieldReader scratch({}, SERVER_VERSION), msg({}, SERVER_VERSION);
  RoutedRead routed;
  const RouteOpen open = [&spare](std::int32_t id, FrameBatch& storage) {
    if (id != 9001) return false;
    storage = std::move(spare);
    return true;
  };
  std::vector<DepthEvent> events;
  std::size_t held = 0;
  for (auto _ : state) {
    FrameReader reader;
    for (std::size_t off = 0; off < stream.size(); off += SOCKET_READ) {
      const std::size_t n = std::min(SOCKET_READ, stream.size() - off);
      std::memcpy(reader.space(SOCKET_READ).data(), stream.data() + off, n);  // the socket's copy
      reader.commit(n);
      route_read(reader, scratch, open, routed);
      for (auto& batch : routed.batches) {
        benchmark::DoNotOptimize(batch.bytes);
        for (std::size_t i = 0; i < batch.frames.size();) {
          ForwardItem<DepthEvent> stop = ForwardSkip{};
          i = decode_frames(batch.frames, i, msg, &decode_depth_item, events, held, stop);
          if (chunk_full(events.size(), held)) {
            out.take(events);
            held = 0;
          }
        }
        spare = std::move(batch.frames);  // handed back for the next read
      }
    }
    out.take(events);
    held = 0;
  }
  out.report(state);
}
BENCHMARK(BM_ReaderToDepthEvents)->Unit(benchmark::kMillisecond);

void BM_ReaderToDepthEventsPerMessage(benchmark::State& state) {
  const std::string stream = recorded_stream();
  HandedOn out;
  std::vector<char> buf(SOCKET_READ);
  std::vector<DepthEvent> events;
  FieldReader scratch({}, SERVER_VERSION);
  for (auto _ : state) {
    FrameReader reader;
    for (std::size_t off = 0; off < stream.size(); off += SOCKET_READ) {
      const std::size_t n = std::min(SOCKET_READ, stream.size() - off);
      std::memcpy(buf.data(), stream.data() + off, n);
      reader.feed(std::string_view(buf.data(), n));
      std::vector<FieldReader> batch;
      batch.reserve(reader.buffered() / 32 + 1);
      std::size_t accounted = 0;
      for (;;) {
        auto body = reader.next_view();
        if (!body.ok() || !*body) break;
        const auto d = route_decision(**body, body_routing(**body, SERVER_VERSION), scratch);
        FieldReader m(split_body(**body), SERVER_VERSION);
        if (d.deliver_to != 9001) continue;
        accounted += sizeof(FieldReader) + m.size() * sizeof(std::string) + (*body)->size();
        batch.push_back(std::move(m));
      }
      benchmark::DoNotOptimize(accounted);
      std::vector<FieldReader> taken;
      for (auto& m : batch) taken.push_back(std::move(m));
      batch.clear();
      for (auto& m : taken) {
        auto item = decode_depth_item(m);
        if (auto* ev = std::get_if<DepthEvent>(&item)) events.push_back(std::move(*ev));
        if (events.size() == FORWARD_CHUNK) out.take(events);
      }
    }
    out.take(events);
  }
  out.report(state);
}
BENCHMARK(BM_ReaderToDepthEventsPerMessage)->Unit(benchmark::kMillisecond);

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
