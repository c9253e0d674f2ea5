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
#include "runtime/channel.hpp"

namespace vantrel::ibkr {

inline constexpr std::size_t DEPTH_CHANNEL_CAPACITY = 1000;

// Logs the subscription, starts the detached forwarder (which holds its own share of the client) and
// returns the receiving end at once; nothing has been sent yet. The channel closes when the forwarder
// ends: the request failed, the client ended the stream, or a row found the receiver gone (the gateway
// then gets CancelMarketDepth). rows goes out unchanged.
runtime::Receiver<DepthEvent> subscribe_market_depth(std::shared_ptr<GatewayClient> client,
                                                     std::string symbol, std::int32_t rows);

}  // namespace vantrel::ibkr
