#pragma once
// The SMART-depth market-depth subscription: every depth row of the gateway becomes one DepthEvent on a
// bounded channel.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/market_events.hpp"
#include "ibkr/client.hpp"
#include "ibkr/codec/depth_codec.hpp"
#include "ibkr/subscription_forwarder.hpp"

namespace vantrel::ibkr {

// At most DEPTH_CHANNEL_CAPACITY rows and DEPTH_CHANNEL_BYTES bytes (held_bytes) wait for the depth
// feed; the bytes only bind when the gateway sends long market-maker texts.
inline constexpr std::size_t DEPTH_CHANNEL_CAPACITY = 1000;
inline constexpr std::size_t DEPTH_CHANNEL_BYTES = 4u * 1024 * 1024;

// Logs the subscription, starts the forwarder (which holds its own share of the client) and returns the
// receiving end and the forwarder's handle at once; nothing has been sent yet. The channel closes when the
// forwarder ends: the request failed, the client ended the stream, a row found the receiver gone or the
// handle was aborted (in the last two the gateway gets CancelMarketDepth). rows goes out unchanged.
Subscribed<DepthEvent> subscribe_market_depth(std::shared_ptr<GatewayClient> client, std::string symbol,
                                              std::int32_t rows);

}  // namespace vantrel::ibkr
