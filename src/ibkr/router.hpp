#pragma once
// The reader's rules: which incoming kinds there are and where each carries its request id, which error
// codes are notices, where every message after the set-up goes and what line it gives. Pure and
// coroutine-free (the fuzz build compiles it): the reader only moves the batches and writes the lines.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

#include "ibkr/error.hpp"
#include "ibkr/wire/frame_batch.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/response.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {

// The client's own log target (routing, set-up and connection-time lines).
inline constexpr std::string_view CLIENT_LOG_TARGET = "vantrel::ibkr::client";

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

// ---- Notices ----

// The reader logs and drops these before any request sees one.
inline constexpr int NOTICE_CODE_FIRST = 2100;
inline constexpr int NOTICE_CODE_LAST = 2169;
inline bool is_notice_code(int code) { return code >= NOTICE_CODE_FIRST && code <= NOTICE_CODE_LAST; }
// The set-up also takes the connectivity codes as notices; the reader does not.
inline bool is_setup_notice_code(int code) {
  return is_notice_code(code) || code == 1100 || code == 1101 || code == 1102 || code == 1300;
}
// The depth request's own rule reaches further; as the reader's notices never reach a request, it only
// ever meets 2170 to 2199.
inline constexpr int DEPTH_NOTICE_CODE_LAST = 2199;
inline bool is_depth_notice_code(int code) {
  return code >= NOTICE_CODE_FIRST && code <= DEPTH_NOTICE_CODE_LAST;
}

// ---- Incoming kinds ----

// Where a kind's request id stands: field `field`, or `field_from` from server version `moved_at` on.
// With `record_version_3`, below `moved_at` the id is there only when field 1 (the record's version) is
// 3 or more.
struct RequestIdField {
  std::uint8_t field = 0;
  std::uint8_t field_from = 0;
  int moved_at = 0;  // 0: never moved
  bool record_version_3 = false;
};
inline constexpr RequestIdField fixed_at(std::uint8_t field) { return {field, field, 0, false}; }

struct IncomingKind {
  std::int32_t id;
  std::string_view name;                   // in the set-up's line for a message it drops
  std::optional<RequestIdField> request_id;  // none: the kind answers no request
};

// Every kind the system receives. A kind missing here is never routed and is named "Unknown(id)".
inline constexpr std::array<IncomingKind, 16> INCOMING_KINDS = {{
    {msg::TICK_PRICE, "TickPrice", fixed_at(2)},
    {msg::TICK_SIZE, "TickSize", fixed_at(2)},
    {msg::ERR_MSG, "Error", RequestIdField{2, 1, ERROR_TIME_SERVER_VERSION, false}},
    {msg::NEXT_VALID_ID, "NextValidId", std::nullopt},
    {msg::CONTRACT_DATA, "ContractData", RequestIdField{2, 1, SIZE_RULES_SERVER_VERSION, true}},
    {msg::MARKET_DEPTH, "MarketDepth", fixed_at(2)},
    {msg::MARKET_DEPTH_L2, "MarketDepthL2", fixed_at(2)},
    {msg::MANAGED_ACCTS, "ManagedAccounts", std::nullopt},
    {msg::TICK_OPTION_COMPUTATION, "TickOptionComputation",
     RequestIdField{2, 1, PRICE_BASED_VOLATILITY_SERVER_VERSION, false}},
    {msg::TICK_GENERIC, "TickGeneric", fixed_at(2)},
    {msg::TICK_STRING, "TickString", fixed_at(2)},
    {msg::TICK_EFP, "TickEFP", fixed_at(2)},
    {msg::CONTRACT_DATA_END, "ContractDataEnd", fixed_at(2)},
    {msg::TICK_SNAPSHOT_END, "TickSnapshotEnd", fixed_at(2)},
    {msg::TICK_REQ_PARAMS, "TickReqParams", fixed_at(1)},
    {msg::TICK_BY_TICK, "TickByTick", fixed_at(1)},
}};

// The table's row for a message id; null for an unknown one.
const IncomingKind* incoming_kind(int id);
// "TickPrice", ..., "Unknown(<field 0>)" for an unknown kind, "Empty" for a message without fields.
std::string message_kind_name(const ResponseMessage& msg);

// The request id of msg, read without moving its position; none for kinds that carry none, for unknown
// kinds and when the field is missing or no integer.
std::optional<std::int32_t> routed_request_id(const ResponseMessage& msg);

// What the reader needs of a body without splitting it: the same message id and request id as the
// ResponseMessage split_body makes of it, and the number of its fields. The UTF-8 repair never makes
// an integer of a field or a field of none, so the raw bytes give the same answers.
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
RouteDecision route_decision(const ResponseMessage& msg);
// The same for a raw body and its body_routing(): only an error message is split (into scratch, whose
// server version applies; its earlier contents do not matter), every other kind is routed in place.
RouteDecision route_decision(std::string_view body, const BodyRouting& routing, ResponseMessage& scratch);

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

// Takes every complete frame from frames and sorts it into out (cleared first). A message that no open
// request takes gives the DEBUG line "could not route message {}" when unrouted_lines is set. After an
// oversize frame (out.broken) the stream cannot be resynchronised, so nothing after it is read.
void route_read(FrameReader& frames, ResponseMessage& scratch, const RouteOpen& open, bool unrouted_lines,
                RoutedRead& out);

}  // namespace vantrel::ibkr
