#include "ibkr/router.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/notice_codes.hpp"
#include "ibkr/wire/nuls.hpp"

namespace vantrel::ibkr {
namespace {

std::optional<std::int32_t> int_of(std::string_view text) {
  auto r = parse_int32(text);
  if (!r) return std::nullopt;
  return *r;
}

// The request id of a message of kind id; int_at(i) reads field i as an integer, none when it is missing.
template <class FieldInt>
std::optional<std::int32_t> request_id_of(int id, int sv, FieldInt int_at) {
  const IncomingKind* kind = incoming_kind(id);
  if (kind == nullptr || !kind->request_id) return std::nullopt;
  const RequestIdField& at = *kind->request_id;
  if (at.moved_at != 0 && sv >= at.moved_at) return int_at(at.field_from);
  if (at.record_version_3) {
    const auto version = int_at(1);
    if (!version || *version < 3) return std::nullopt;  // old records carry no request id
  }
  return int_at(at.field);
}

// The fields that can hold a request id.
constexpr std::size_t HEAD_FIELDS = 3;

}  // namespace

BodyRouting body_routing(std::string_view body, int sv) {
  BodyRouting out;
  // The head fields, then only the count of NULs.
  std::array<std::string_view, HEAD_FIELDS> head{};
  std::size_t n = 0, start = 0;
  for (; n < head.size() && start < body.size(); ++n) {
    const std::size_t nul = find_nul(body, start);
    head[n] = body.substr(start, nul - start);
    start = nul + 1;
  }
  if (start < body.size()) n += count_nuls(body.substr(start)) + (body.back() != '\0');
  out.fields = n;
  if (n == 0) return out;
  out.message_id = int_of(head[0]);
  if (!out.message_id) return out;
  out.request_id = request_id_of(*out.message_id, sv, [&](std::size_t i) -> std::optional<std::int32_t> {
    if (i >= std::min(n, head.size())) return std::nullopt;
    return int_of(head[i]);
  });
  return out;
}

RouteDecision route_decision(std::string_view body, const BodyRouting& routing, FieldReader& scratch) {
  RouteDecision d;
  if (routing.message_id != msg::ERR_MSG) {
    d.deliver_to = routing.request_id;
    return d;
  }
  scratch.reset(body);
  auto e = decode_error_message(scratch);
  if (!e) {
    // Let the request's own decoder report it, if the request id can be found.
    d.deliver_to = routing.request_id;
    scratch.reset(body);  // the line shows the message as it came, not where the decoder stopped
    d.log = LogLine{spdlog::level::warn, fmt::format("could not decode error message {}: {}", scratch.render(),
                                                     e.error().display())};
    return d;
  }
  if (is_notice_code(e->code)) {
    d.log = LogLine{spdlog::level::warn, fmt::format("Warning - Request ID: {}, Code: {}, Message: {}",
                                                     e->request_id, e->code, e->message)};
  } else if (e->request_id == -1) {
    d.log = LogLine{spdlog::level::err, fmt::format("Error - Request ID: {}, Code: {}, Message: {}",
                                                    e->request_id, e->code, e->message)};
  } else {
    d.log = LogLine{spdlog::level::info, fmt::format("Error message - Request ID: {}, Code: {}, Message: {}",
                                                     e->request_id, e->code, e->message)};
    d.deliver_to = e->request_id;
  }
  return d;
}

std::size_t routed_bytes(std::size_t fields, std::size_t body_size) {
  // On 64-bit targets the share a message of split fields had: a vector, a version and a position.
  constexpr std::size_t per_message = sizeof(std::vector<std::string>) + 2 * sizeof(std::size_t);
  return per_message + fields * sizeof(std::string) + body_size;
}

void RoutedRead::clear() {
  batches.clear();
  lines.clear();
  broken.reset();
}

void route_read(FrameReader& frames, FieldReader& scratch, const RouteOpen& open, RoutedRead& out) {
  out.clear();
  // Ids asked about this read that no open request takes.
  std::vector<std::int32_t> closed;
  for (;;) {
    auto body = frames.next_view();
    if (!body) {
      out.lines.push_back({spdlog::level::err, fmt::format("Gateway connection closed after a protocol error: {}",
                                                           body.error().display())});
      out.broken = std::move(body).error();
      return;
    }
    if (!*body) return;
    const std::string_view raw = **body;
    const BodyRouting routing = body_routing(raw, scratch.server_version());
    RouteDecision d = route_decision(raw, routing, scratch);
    if (d.log) out.lines.push_back(std::move(*d.log));
    if (!d.deliver_to) continue;
    const std::int32_t id = *d.deliver_to;
    auto batch = std::find_if(out.batches.begin(), out.batches.end(),
                              [id](const RouteBatch& b) { return b.request_id == id; });
    if (batch == out.batches.end() && std::find(closed.begin(), closed.end(), id) == closed.end()) {
      RouteBatch fresh{id, {}, 0};
      if (open(id, fresh.frames)) {
        fresh.frames.clear();
        out.batches.push_back(std::move(fresh));
        batch = std::prev(out.batches.end());
      } else {
        closed.push_back(id);
      }
    }
    // Common and harmless (market data keeps flowing after its subscription let go).
    if (batch == out.batches.end()) continue;
    batch->bytes += routed_bytes(routing.fields, raw.size());
    batch->frames.push_back(raw);
  }
}

}  // namespace vantrel::ibkr
