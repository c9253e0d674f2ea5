#pragma once
// The trade and volume feed tasks. Both check the shutdown signal before their channel after every
// wake-up, and both end quietly: on a published shutdown or when their channel is closed and drained.
#include <memory>

#include "common/market_events.hpp"
#include "runtime/async.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "shell/app_state.hpp"
#include "shell/host_api.hpp"

namespace vantrel::shell {

// One "trade-update" per trade, in channel order, neither batched nor throttled.
runtime::Async<void> run_trade_feed(std::shared_ptr<AppHandle> app, runtime::Receiver<TradeEvent> trade_rx,
                                    runtime::WatchReceiver<bool> shutdown_rx);

// Keeps the latest total volume and VWAP in the state; the depth feed publishes them.
runtime::Async<void> run_volume_feed(std::shared_ptr<AppState> state,
                                     runtime::Receiver<VolumeEvent> volume_rx,
                                     runtime::WatchReceiver<bool> shutdown_rx);

}  // namespace vantrel::shell
