#pragma once
// One connect attempt to the gateway: TCP connect, handshake, start-API message, set-up messages.
// The decisions of the set-up and of the reader's routing are pure functions here, so they can be
// tested without a socket; the coroutines only do the I/O and write the log lines these return.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

#include "ibkr/client.hpp"
#include "ibkr/error.hpp"
#include "ibkr/wire/response.hpp"
#include "ibkr/wire/routing.hpp"
#include "runtime/executor.hpp"

namespace vantrel::ibkr {

// The client's own log target (routing, set-up and connection-time lines).
inline constexpr std::string_view CLIENT_LOG_TARGET = "vantrel::ibkr::client";

// The whole attempt (TCP connect, handshake, set-up) is bounded: a gateway that accepts and never
// answers must not hold the session start forever. The text carries none of the client-id markers, so
// a timed-out attempt is not retried with the next id.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
inline constexpr std::string_view CONNECT_TIMEOUT_TEXT = "connection attempt timed out after 10 s";

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

// The lines a connection time text from the handshake reply gives (none when usable).
std::vector<LogLine> check_connection_time(std::string_view text);

// The set-up's knowledge so far.
struct SetupState {
  int count = 0;
  std::optional<std::int32_t> next_order_id;
  std::optional<std::string> accounts;
};
struct SetupStep {
  bool done = false;           // stop reading set-up messages
  std::optional<LogLine> log;  // the line this message gives
};
// Handles one set-up message (counts it). An error ends the connect.
Result<SetupStep> setup_step(SetupState& state, ResponseMessage msg);

// What the reader does with one message after the set-up.
struct RouteDecision {
  std::optional<std::int32_t> deliver_to;  // the open request that gets it, if any is open
  std::optional<LogLine> log;
};
RouteDecision route_decision(const ResponseMessage& msg);
// The same for a raw body and its body_routing(): only an error message is split (into scratch, whose
// server version applies; its earlier contents do not matter), every other kind is routed in place.
RouteDecision route_decision(std::string_view body, const BodyRouting& routing, ResponseMessage& scratch);

// One attempt against "host:port". Bounded by CONNECT_TIMEOUT.
runtime::Async<Result<std::shared_ptr<GatewayClient>>> connect_once(std::string address,
                                                                    std::int32_t client_id);

}  // namespace vantrel::ibkr
