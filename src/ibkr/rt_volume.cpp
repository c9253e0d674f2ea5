#include "ibkr/rt_volume.hpp"

#include <utility>

#include "common/log.hpp"

namespace vantrel::ibkr {
namespace {

constexpr ForwarderTexts VOLUME_TEXTS{
    "Failed to subscribe to RT Volume for {}: {}",
    "RT Volume subscription active for {}",
    "",  // notices are ignored without a line
    "RT Volume tick error for {}: {}",
    "RtVolume receiver dropped for {}",
    "RT Volume stream ended for {}",
};

}  // namespace

Subscribed<VolumeEvent> subscribe_rt_volume(std::shared_ptr<GatewayClient> client, std::string symbol) {
  auto contract = stock_contract(symbol);
  log::ibkr().info("Subscribing to RT Volume for {}", symbol);
  auto prepare = [contract = std::move(contract)](GatewayClient& c) -> Result<PreparedRequest> {
    const auto id = c.next_request_id();
    auto request = encode_request_market_data(c.server_version(), id, contract, RT_VOLUME_GENERIC_TICKS,
                                              /*snapshot=*/false, /*regulatory_snapshot=*/false);
    // No cancel on release: the market data of this id flows until the connection closes.
    return PreparedRequest{id, std::move(request), std::nullopt};
  };
  return start_forwarder<VolumeEvent>({VOLUME_TEXTS, std::move(prepare), &decode_rt_volume_item}, std::move(client),
                                      std::move(symbol), VOLUME_CHANNEL_CAPACITY, VOLUME_CHANNEL_BYTES);
}

}  // namespace vantrel::ibkr
