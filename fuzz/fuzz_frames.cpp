// The incoming byte stream: frame splitting in arbitrary chunks (fed, or read straight into the
// reader), then body splitting and routing. The reader routes raw bodies, a read at a time, and the
// forwarders reset one message per body: all must agree with the split message, or the target aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/response.hpp"
#include "ibkr/router.hpp"
#include "ibkr/wire/frame_batch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::ibkr;
  if (size < 1) return 0;
  // The first byte picks the chunk size, so every way of splitting the stream gets exercised.
  const std::size_t chunk = 1 + data[0] % 64;
  const int sv = 100 + data[0] % 101;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  FrameReader reader, routed_reader;
  ResponseMessage reused({"stale"}, sv);
  ResponseMessage scratch({"stale"}, sv);
  RoutedRead routed;
  // Odd ids are open: what route_read hands each must be what the split messages' decisions give.
  const RouteOpen open = [](std::int32_t id, FrameBatch&) { return id % 2 != 0; };
  std::map<std::int32_t, std::vector<std::string>> expected, got;
  for (std::size_t off = 0, k = 0; off < bytes.size(); off += chunk, ++k) {
    const auto piece = bytes.substr(off, chunk);
    if (k % 2) {
      reader.feed(piece);
    } else {
      std::memcpy(reader.space(chunk).data(), piece.data(), piece.size());
      reader.commit(piece.size());
    }
    routed_reader.feed(piece);
    route_read(routed_reader, scratch, open, k % 3 == 0, routed);
    for (const auto& b : routed.batches) {
      if (b.request_id % 2 == 0 || b.frames.empty()) std::abort();
      for (std::size_t i = 0; i < b.frames.size(); ++i) got[b.request_id].emplace_back(b.frames.body(i));
    }
    for (;;) {
      auto frame = reader.next_view();
      if (!frame.ok() || !frame->has_value()) break;
      const std::string_view body = **frame;
      ResponseMessage msg(split_body(body), sv);
      const BodyRouting raw = body_routing(body, sv);
      if (raw != BodyRouting{msg.message_id(), routed_request_id(msg), msg.size()}) std::abort();
      const auto decision = route_decision(msg);
      if (decision.deliver_to && *decision.deliver_to % 2 != 0) expected[*decision.deliver_to].emplace_back(body);
      reused.reset(body);
      if (reused.fields() != msg.fields() || reused.render() != msg.render()) std::abort();
      (void)msg.render();
    }
  }
  if (got != expected) std::abort();
  return 0;
}
