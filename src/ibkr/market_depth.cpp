#include "ibkr/market_depth.hpp"

#include <utility>

#include "common/log.hpp"

namespace vantrel::ibkr {
namespace {

constexpr ForwarderTexts DEPTH_TEXTS{
    "Failed to subscribe to market depth for {}: {}",
    "Market depth subscription active for {}",
    "Depth notice for {}: {}",
    "Depth error for {}: {}",
    "Depth receiver dropped for {}",
    "Market depth stream ended for {}",
};

}  // namespace

Subscribed<DepthEvent> subscribe_market_depth(std::shared_ptr<GatewayClient> client, std::string symbol,
                                              std::int32_t rows) {
  auto contract = stock_contract(symbol);
  log::ibkr().info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
  constexpr bool smart_depth = true;
  auto prepare = [contract = std::move(contract), rows](GatewayClient& c) -> Result<PreparedRequest> {
    const int sv = c.server_version();
    // The checks come before the id is drawn: a refused request takes no request id.
    if (auto ok = check_request_market_depth(sv, contract, smart_depth); !ok) return err(ok.error());
    const auto id = c.next_request_id();
    auto request = encode_request_market_depth(sv, id, contract, rows, smart_depth);
    if (!request) return err(request.error());
    // The subscription keeps no SMART-depth flag for the cancel, so its field goes out as "0".
    return PreparedRequest{id, std::move(*request), encode_cancel_market_depth(sv, id, false)};
  };
  return start_forwarder<DepthEvent>({DEPTH_TEXTS, std::move(prepare), &decode_depth_item}, std::move(client),
                                     std::move(symbol), DEPTH_CHANNEL_CAPACITY, DEPTH_CHANNEL_BYTES);
}

}  // namespace vantrel::ibkr
