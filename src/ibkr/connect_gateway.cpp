/*
 * Connects to the gateway, retrying with the next client id while the failure text shows the id is
 * taken. connect_gateway copies host, port and client id into a coroutine that owns them. Each
 * attempt k uses client_id + k, logs a connecting line and awaits connect_once. A success, any
 * other failure, or the last allowed attempt ends the loop with that attempt's result.
 */
#include "ibkr/connect_gateway.hpp"

#include <fmt/format.h>

#include "common/log.hpp"
#include "ibkr/connection.hpp"

namespace vantrel::ibkr {

bool is_client_id_in_use(std::string_view display) {
  for (auto marker : CLIENT_ID_IN_USE_MARKERS) {
    if (display.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// For example client_id INT32_MAX with k 1 wraps to INT32_MIN instead of overflowing.
std::int32_t attempt_client_id(std::int32_t client_id, int k) {
  // Unsigned arithmetic wraps by definition; the conversion back is two's complement in C++20.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(client_id) + static_cast<std::uint32_t>(k));
}

std::string connecting_line(std::string_view address, std::int32_t cid, int k) {
  // The first attempt has no suffix; attempt k shows k+1, so k 1 reads "retry 2/" followed by
  // CONNECT_ATTEMPTS.
  const std::string suffix = k == 0 ? std::string() : fmt::format(", retry {}/{}", k + 1, CONNECT_ATTEMPTS);
  return fmt::format("Connecting to IBKR at {} (client_id={}{})", address, cid, suffix);
}

namespace {

// Owns its arguments: the caller's Args may be gone before the first attempt runs.
runtime::Async<Result<std::shared_ptr<GatewayClient>>> connect_gateway_owned(std::string host,
                                                                             std::uint16_t port,
                                                                             std::int32_t client_id) {
  const std::string address = fmt::format("{}:{}", host, port);
  for (int k = 0;; ++k) {
    const std::int32_t cid = attempt_client_id(client_id, k);
    const std::string line = connecting_line(address, cid, k);
    log::ibkr().info(line);
    auto result = co_await connect_once(address, cid);
    if (result) {
      if (k == 0) {
        log::ibkr().info("Connected to IBKR at {}", address);
      } else {
        log::ibkr().warn("Connected with alternate client_id={} (original {} was in use)", cid, client_id);
      }
      co_return result;
    }
    // Only a client-id collision is retried, and only while another attempt remains.
    if (k + 1 < CONNECT_ATTEMPTS && is_client_id_in_use(result.error().display())) {
      // attempt_client_id(cid, 1) is the id the next iteration uses, client_id + k + 1.
      log::ibkr().warn("Client ID {} in use, trying {}", cid, attempt_client_id(cid, 1));
      continue;
    }
    co_return result;
  }
}

}  // namespace

runtime::Async<Result<std::shared_ptr<GatewayClient>>> connect_gateway(const Args& args) {
  return connect_gateway_owned(args.host, args.port, args.client_id);
}

}  // namespace vantrel::ibkr
