#pragma once
// The RT Volume subscription: market data with generic tick "233"; every usable RT Volume tick becomes
// one VolumeEvent on a bounded channel.
#include <cstddef>
#include <memory>
#include <string>

#include "common/market_events.hpp"
#include "ibkr/client.hpp"
#include "ibkr/codec/market_data_codec.hpp"
#include "ibkr/subscription_forwarder.hpp"

namespace vantrel::ibkr {

// A reading holds no text, so its bytes bind exactly as its count does.
inline constexpr std::size_t VOLUME_CHANNEL_CAPACITY = 200;
inline constexpr std::size_t VOLUME_CHANNEL_BYTES = VOLUME_CHANNEL_CAPACITY * sizeof(VolumeEvent);

// Like subscribe_market_depth, but nothing is sent to the gateway when the forwarder ends, and the
// forwarder notices a dropped receiver only at the next usable RT Volume tick.
Subscribed<VolumeEvent> subscribe_rt_volume(std::shared_ptr<GatewayClient> client, std::string symbol);

}  // namespace vantrel::ibkr
