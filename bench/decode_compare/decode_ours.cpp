// Decodes a recorded MarketDepthL2 stream the way the depth subscription does (frame split, body split,
// decode_depth_item into DepthEvent) and prints the rate. The totals written beside the stream must come back
// exactly, so a fast but wrong decode fails instead of scoring.
// Usage: decode_ours STREAM_DIR [REPETITIONS]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/market_events.hpp"
#include "ibkr/codec/depth_codec.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/field_reader.hpp"

namespace {

using namespace vantrel;
using namespace vantrel::ibkr;

constexpr int SERVER_VERSION = 187;
// The recorded stream is fed in 64 KiB slices, so frames that straddle a slice boundary go through
// the reader's buffering as they would with socket reads.
constexpr std::size_t READ_SIZE = 64 * 1024;  // what one socket read typically hands over

// Sums of every decoded field, compared whole against stream.totals. Prices are summed as rounded
// cents, so 100.01 adds 10001 and float error cannot break the exact match.
struct Totals {
  std::int64_t frames = 0, position = 0, size = 0, price_cents = 0, bids = 0, op0 = 0, op1 = 0, op2 = 0,
               maker_chars = 0;
};

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The file is whitespace-separated key and value pairs. Extra keys are ignored and a repeated key
// keeps its last value, but any of the nine names missing fails the read.
bool read_expected(const std::string& path, Totals& t) {
  std::string text;
  if (!read_file(path, text)) return false;
  std::map<std::string, std::int64_t> kv;
  std::istringstream in(text);
  std::string key;
  std::int64_t value = 0;
  while (in >> key >> value) kv[key] = value;
  const std::pair<const char*, std::int64_t*> wanted[] = {{"frames", &t.frames},
                                                          {"position", &t.position},
                                                          {"size", &t.size},
                                                          {"price_cents", &t.price_cents},
                                                          {"bids", &t.bids},
                                                          {"op0", &t.op0},
                                                          {"op1", &t.op1},
                                                          {"op2", &t.op2},
                                                          {"maker_chars", &t.maker_chars}};
  for (auto [name, slot] : wanted) {
    auto it = kv.find(name);
    if (it == kv.end()) return false;
    *slot = it->second;
  }
  return true;
}

// Returns false on the first frame that is not a depth row.
bool decode_stream(std::string_view stream, Totals& t) {
  // One FrameReader and one FieldReader serve the whole stream. reset rebinds the field reader to
  // each frame body rather than building a new one per frame.
  FrameReader reader;
  FieldReader m({}, SERVER_VERSION);
  for (std::size_t off = 0; off < stream.size(); off += READ_SIZE) {
    reader.feed(stream.substr(off, READ_SIZE));
    for (;;) {
      auto body = reader.next_view();
      // A reader error fails the run. An empty result means the next complete frame is not yet
      // buffered, so the next slice is fed.
      if (!body.ok()) return false;
      if (!*body) break;
      m.reset(**body);
      auto item = decode_depth_item(m);
      auto* ev = std::get_if<DepthEvent>(&item);
      // Any decoded item other than a DepthEvent fails the whole run.
      if (!ev) return false;
      ++t.frames;
      t.position += ev->position;
      t.size += ev->size;
      t.price_cents += std::llround(ev->price * 100);
      t.bids += ev->side == Side::Bid;
      t.op0 += ev->operation == DepthOperation::Insert;
      t.op1 += ev->operation == DepthOperation::Update;
      t.op2 += ev->operation == DepthOperation::Delete;
      t.maker_chars += static_cast<std::int64_t>(ev->market_maker.size());
    }
  }
  // Bytes still buffered at the end mean the stream ends in a partial frame, which also counts as
  // failure.
  return reader.buffered() == 0;
}

bool same(const Totals& a, const Totals& b) {
  return a.frames == b.frames && a.position == b.position && a.size == b.size &&
         a.price_cents == b.price_cents && a.bids == b.bids && a.op0 == b.op0 && a.op1 == b.op1 &&
         a.op2 == b.op2 && a.maker_chars == b.maker_chars;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: decode_ours STREAM_DIR [REPETITIONS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  // At least one repetition, seven by default.
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::string stream;
  Totals expected;
  if (!read_file(dir + "/stream.bin", stream) || !read_expected(dir + "/stream.totals", expected)) {
    std::fprintf(stderr, "decode_ours: cannot read %s/stream.bin and stream.totals\n", dir.c_str());
    return 2;
  }
  std::vector<double> rates;
  for (int r = 0; r < reps; ++r) {
    Totals got;
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = decode_stream(stream, got);
    const auto t1 = std::chrono::steady_clock::now();
    // The totals are checked on every repetition, so a decode that differs on any run exits with 1
    // before a rate is reported.
    if (!ok || !same(got, expected)) {
      std::fprintf(stderr,
                   "decode_ours: decoded totals differ from the recorded ones (frames %lld of %lld)\n",
                   static_cast<long long>(got.frames), static_cast<long long>(expected.frames));
      return 1;
    }
    const double s = std::chrono::duration<double>(t1 - t0).count();
    rates.push_back(static_cast<double>(got.frames) / s);
    std::printf("ours rep %d: %lld messages in %.3f s = %.0f messages/s\n", r + 1,
                static_cast<long long>(got.frames), s, rates.back());
  }
  std::sort(rates.begin(), rates.end());
  // The rates are sorted ascending and index size/2 is taken: the middle of 7 runs, or the upper
  // middle of an even count.
  std::printf("ours median: %.0f messages/s\n", rates[rates.size() / 2]);
  return 0;
}
