#pragma once
// The tick-by-tick "AllLast" subscription: every trade becomes one TradeEvent on a bounded channel.
#include <cstddef>
#include <memory>
#include <string>

#include "common/market_events.hpp"
#include "ibkr/client.hpp"
#include "ibkr/codec/trades_codec.hpp"
#include "ibkr/subscription_forwarder.hpp"

namespace vantrel::ibkr {

// At most TRADE_CHANNEL_CAPACITY trades and TRADE_CHANNEL_BYTES bytes (held_bytes) wait for the trade
// feed; the bytes only bind when the gateway sends long exchange texts.
inline constexpr std::size_t TRADE_CHANNEL_CAPACITY = 1000;
inline constexpr std::size_t TRADE_CHANNEL_BYTES = 8u * 1024 * 1024;

// Like subscribe_market_depth: returns at once; the forwarder ends when the request fails, the stream
// ends, a trade finds the receiver gone or the handle is aborted (the gateway then gets
// CancelTickByTickData).
Subscribed<TradeEvent> subscribe_trades(std::shared_ptr<GatewayClient> client, std::string symbol);

}  // namespace vantrel::ibkr
