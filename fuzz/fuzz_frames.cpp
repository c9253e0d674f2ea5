// The incoming byte stream: frame splitting in arbitrary chunks (fed, or read straight into the
// reader), then body splitting and routing. The reader routes raw bodies, a read at a time, and the
// forwarders reset one message per body: routing a read at a time must give what deciding each whole
// frame gives, the raw body's facts must be the split message's, or the target aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/router.hpp"
#include "ibkr/wire/frame_batch.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/incoming_kinds.hpp"
#include "ibkr/wire/field_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::ibkr;
  if (size < 1) return 0;
  // The first byte picks the chunk size, so every way of splitting the stream gets exercised.
  const std::size_t chunk = 1 + data[0] % 64;
  const int sv = 100 + data[0] % 101;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  FrameReader reader, routed_reader;
  FieldReader reused({"stale"}, sv);
  FieldReader scratch({"stale"}, sv);
  FieldReader whole_scratch({"stale"}, sv);
  RoutedRead routed;
  // Odd ids are open: what route_read hands each must be what each whole frame's decision gives.
  const RouteOpen open = [](std::int32_t id, FrameBatch&) { return id % 2 != 0; };
  std::map<std::int32_t, std::vector<std::string>> expected, got;
  std::vector<LogLine> expected_lines, got_lines;
  bool broken = false, whole_broken = false;
  for (std::size_t off = 0, k = 0; off < bytes.size(); off += chunk, ++k) {
    const auto piece = bytes.substr(off, chunk);
    if (k % 2) {
      reader.feed(piece);
    } else {
      std::memcpy(reader.space(chunk).data(), piece.data(), piece.size());
      reader.commit(piece.size());
    }
    routed_reader.feed(piece);
    if (!broken) {
      route_read(routed_reader, scratch, open, routed);
      for (const auto& b : routed.batches) {
        if (b.request_id % 2 == 0 || b.frames.empty()) std::abort();
        for (std::size_t i = 0; i < b.frames.size(); ++i) got[b.request_id].emplace_back(b.frames.body(i));
      }
      // The line of the error that ends the stream is the read's last; the frames' lines come before it.
      if (routed.broken && (routed.lines.empty() || routed.lines.back().level != spdlog::level::err)) std::abort();
      got_lines.insert(got_lines.end(), routed.lines.begin(), routed.lines.end() - (routed.broken ? 1 : 0));
      broken = routed.broken.has_value();
    }
    while (!whole_broken) {
      auto frame = reader.next_view();
      if (!frame.ok()) whole_broken = true;
      if (!frame.ok() || !frame->has_value()) break;
      const std::string_view body = **frame;
      FieldReader msg(split_body(body), sv);
      const BodyRouting raw = body_routing(body, sv);
      if (raw.message_id != msg.message_id() || raw.fields != msg.size()) std::abort();
      if (raw.request_id) {
        const IncomingKind* kind = incoming_kind(*raw.message_id);
        if (kind == nullptr || !kind->request_id) std::abort();
      }
      const auto decision = route_decision(body, raw, whole_scratch);
      if (decision.deliver_to && *decision.deliver_to % 2 != 0) expected[*decision.deliver_to].emplace_back(body);
      if (decision.log) {
        // An error message that cannot be read is shown as it came, whatever its decoder read of it.
        const std::string undecodable = "could not decode error message ";
        if (decision.log->text.starts_with(undecodable) &&
            !decision.log->text.starts_with(undecodable + msg.render() + ": "))
          std::abort();
        expected_lines.push_back(*decision.log);
      }
      reused.reset(body);
      if (reused.fields() != msg.fields() || reused.render() != msg.render()) std::abort();
    }
  }
  if (broken != whole_broken || got != expected || got_lines != expected_lines) std::abort();
  return 0;
}
