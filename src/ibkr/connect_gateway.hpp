#pragma once
// The attempt loop: the configured client id, then the next ones while the gateway turns the id away.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/args.hpp"
#include "ibkr/client.hpp"
#include "ibkr/error.hpp"
#include "runtime/executor.hpp"

namespace vantrel::ibkr {

inline constexpr int CONNECT_ATTEMPTS = 10;
inline constexpr std::array<std::string_view, 3> CLIENT_ID_IN_USE_MARKERS = {"326", "already in use",
                                                                             "early eof"};

// Whether an error's display text says the client id is in use (plain, case-sensitive substring tests).
bool is_client_id_in_use(std::string_view display);
// Client id of attempt k: client_id + k in 32-bit two's-complement arithmetic.
std::int32_t attempt_client_id(std::int32_t client_id, int k);
// "Connecting to IBKR at {} (client_id={}{})" with ", retry {k+1}/{CONNECT_ATTEMPTS}" from the second
// attempt on.
std::string connecting_line(std::string_view address, std::int32_t cid, int k);

// Logs under vantrel::ibkr; a returned error is not logged here.
runtime::Async<Result<std::shared_ptr<GatewayClient>>> connect_gateway(const Args& args);

}  // namespace vantrel::ibkr
