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

inline constexpr std::size_t DEPTH_CHANNEL_CAPACITY = 1000;

// Logs the subscription, starts the forwarder (which holds its own share of the client) and returns the
// receiving end and the forwarder's handle at once; nothing has been sent yet. The channel closes when the
// forwarder ends: the request failed, the client ended the stream, a row found the receiver gone or the
// handle was aborted (in the last two the gateway gets CancelMarketDepth). rows goes out unchanged.
Subscribed<DepthEvent> subscribe_market_depth(std::shared_ptr<GatewayClient> client, std::string symbol,
                                              std::int32_t rows);

}  // namespace vantrel::ibkr
