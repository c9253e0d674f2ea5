#pragma once
// One connect attempt to the gateway: TCP connect, handshake, start-API message, set-up messages. The
// decisions are pure functions elsewhere (connection_time.hpp, setup.hpp); this only does the I/O and
// writes the log lines they return.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ibkr/error.hpp"
#include "runtime/async.hpp"

namespace vantrel::ibkr {

class GatewayClient;

// The whole attempt (TCP connect, handshake, set-up) is bounded: a gateway that accepts and never
// answers must not hold the session start forever. The text carries none of the client-id markers, so
// a timed-out attempt is not retried with the next id.
inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};
// "connection attempt timed out after 10 s", the bound in whole seconds.
std::string connect_timeout_text();

// One attempt against "host:port". Bounded by CONNECT_TIMEOUT.
runtime::Async<Result<std::shared_ptr<GatewayClient>>> connect_once(std::string address,
                                                                    std::int32_t client_id);

}  // namespace vantrel::ibkr
