#include "shell/trade_volume_feed.hpp"

#include <utility>

#include "runtime/notify.hpp"
#include "shell/payloads.hpp"

namespace vantrel::shell {
namespace {

// Waits for the next item of rx, the shutdown signal first. Empty once the task is to end.
template <class T>
runtime::Async<std::optional<T>> next_item(runtime::Receiver<T>& rx,
                                           runtime::WatchReceiver<bool>& shutdown_rx, runtime::Notify& wake) {
  for (;;) {
    if (shutdown_rx.has_changed()) {
      if (shutdown_rx.borrow_and_update()) co_return std::nullopt;
      continue;
    }
    if (shutdown_rx.sender_gone()) co_return std::nullopt;
    auto next = rx.try_recv();
    if (next.state == runtime::TryRecv<T>::State::Item) co_return std::move(next.item);
    if (next.state == runtime::TryRecv<T>::State::Closed) co_return std::nullopt;
    co_await wake.wait();
  }
}

}  // namespace

runtime::Async<void> run_trade_feed(std::shared_ptr<AppHandle> app, runtime::Receiver<TradeEvent> trade_rx,
                                    runtime::WatchReceiver<bool> shutdown_rx) {
  auto wake = std::make_shared<runtime::Notify>();
  shutdown_rx.set_notify(wake);
  trade_rx.set_notify(wake);
  while (auto trade = co_await next_item(trade_rx, shutdown_rx, *wake)) {
    TradeUpdatePayload p{std::move(trade->time), trade->price, trade->size, std::move(trade->exchange)};
    // Waits while the page is behind, so the trade channel fills and its forwarder waits in turn.
    (void)co_await app->emit(TRADE_UPDATE_EVENT, to_json(p));
  }
}

runtime::Async<void> run_volume_feed(std::shared_ptr<AppState> state,
                                     runtime::Receiver<VolumeEvent> volume_rx,
                                     runtime::WatchReceiver<bool> shutdown_rx) {
  auto wake = std::make_shared<runtime::Notify>();
  shutdown_rx.set_notify(wake);
  volume_rx.set_notify(wake);
  while (auto reading = co_await next_item(volume_rx, shutdown_rx, *wake)) {
    *co_await state->total_volume.lock() = reading->total_volume;
    *co_await state->vwap.lock() = reading->vwap;
  }
}

}  // namespace vantrel::shell
