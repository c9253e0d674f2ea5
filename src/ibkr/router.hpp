#pragma once
// The reader's rules: where every message after the set-up goes and what line it gives. Pure and
// coroutine-free (the fuzz build compiles it): the reader only moves the batches and writes the lines.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ibkr/error.hpp"
#include "ibkr/log_line.hpp"
#include "ibkr/wire/frame_batch.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/incoming_kinds.hpp"
#include "ibkr/wire/field_reader.hpp"

namespace vantrel::ibkr {

// What the reader needs of a body without splitting it: its message id, the request id where its kind
// carries one (none for kinds that carry none, for unknown kinds and when the field is missing or no
// integer) and the number of its fields, all as the FieldReader split_body makes of it would give
// them. The UTF-8 repair never makes an integer of a field or a field of none, so the raw bytes give the
// same answers.
struct BodyRouting {
  std::optional<int> message_id;
  std::optional<std::int32_t> request_id;
  std::size_t fields = 0;

  bool operator==(const BodyRouting&) const = default;
};
BodyRouting body_routing(std::string_view body, int server_version);

// ---- Where a message goes ----

struct RouteDecision {
  std::optional<std::int32_t> deliver_to;  // the open request that gets it, if any is open
  std::optional<LogLine> log;
};
// The decision for a raw body and its body_routing(): only an error message is split (into scratch, whose
// server version applies; its earlier contents do not matter), every other kind is routed in place.
RouteDecision route_decision(std::string_view body, const BodyRouting& routing, FieldReader& scratch);

// What a routed body counts against the reader's byte bound: its bytes, a fixed share per message and
// one string's size per field. The bound was set when messages were handed on as one string per
// field; counting the same keeps it holding as many messages as it always did.
std::size_t routed_bytes(std::size_t fields, std::size_t body_size);

// One read's bodies for one request, in order.
struct RouteBatch {
  std::int32_t request_id = 0;
  FrameBatch frames;
  std::size_t bytes = 0;  // routed_bytes() of its bodies
};

// What routing the frames of one read gives: one batch for each id open() took, in the order it was
// asked (that of the ids' first messages), the log lines in the order of the messages, and the error
// that ends the stream, if any.
struct RoutedRead {
  std::vector<RouteBatch> batches;
  std::vector<LogLine> lines;
  std::optional<Error> broken;

  void clear();
};

// Whether a request takes messages for id, asked once per id and read; it may hand storage to fill
// (a drained batch back from the request) through its second argument.
using RouteOpen = std::function<bool(std::int32_t id, FrameBatch& storage)>;

// Takes every complete frame from frames and sorts it into out (cleared first); a message that no open
// request takes is dropped without a line. After an oversize frame (out.broken) the stream cannot be
// resynchronised, so nothing after it is read.
void route_read(FrameReader& frames, FieldReader& scratch, const RouteOpen& open, RoutedRead& out);

}  // namespace vantrel::ibkr
