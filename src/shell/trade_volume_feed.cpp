/*
 * Runs the trade and volume feed loops: each waits through a FeedWait on its channel and the
 * session's shutdown watch, going on only while a step yields items. Trades go to the page; volume
 * readings only update the shared state.
 */
#include "shell/trade_volume_feed.hpp"

#include <utility>

#include "runtime/feed_wait.hpp"
#include "shell/payloads.hpp"

namespace vantrel::shell {
runtime::Async<void> run_trade_feed(std::shared_ptr<AppHandle> app, runtime::Receiver<TradeEvent> trade_rx,
                                    runtime::WatchReceiver<bool> shutdown_rx) {
  runtime::FeedWait<TradeEvent> wait(shutdown_rx, trade_rx);
  std::optional<TradeEvent> trade;
  while (co_await wait.next(trade) == runtime::FeedStep::Items) {
    // The strings are moved, since the event is not read again after this step.
    TradeUpdatePayload p{std::move(trade->time), trade->price, trade->size, std::move(trade->exchange)};
    // Waits while the page is behind, so the trade channel fills and its forwarder waits in turn.
    (void)co_await app->emit(TRADE_UPDATE_EVENT, to_json(p));
  }
}

runtime::Async<void> run_volume_feed(std::shared_ptr<AppState> state,
                                     runtime::Receiver<VolumeEvent> volume_rx,
                                     runtime::WatchReceiver<bool> shutdown_rx) {
  runtime::FeedWait<VolumeEvent> wait(shutdown_rx, volume_rx);
  std::optional<VolumeEvent> reading;
  // Each reading overwrites the totals, so the state holds only the latest one.
  while (co_await wait.next(reading) == runtime::FeedStep::Items) {
    *co_await state->total_volume.lock() = reading->total_volume;
    *co_await state->vwap.lock() = reading->vwap;
  }
}

}  // namespace vantrel::shell
