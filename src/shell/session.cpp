#include "shell/session.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "common/log.hpp"
#include "common/product.hpp"
#include "ibkr/connect_gateway.hpp"
#include "ibkr/contract.hpp"
#include "ibkr/forwarder_handle.hpp"
#include "ibkr/market_depth.hpp"
#include "ibkr/rt_volume.hpp"
#include "ibkr/trades.hpp"
#include "runtime/run_until.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "shell/depth_feed.hpp"
#include "shell/payloads.hpp"
#include "shell/trade_volume_feed.hpp"

namespace vantrel::shell {

std::int32_t rows_to_request(std::uint64_t depth, std::int32_t configured_rows) {
  const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(depth));
  return std::max(low, configured_rows);
}

runtime::Async<bool> stop_session(AppState& state) {
  {
    auto tx = co_await state.shutdown_tx.lock();
    if (tx->has_value()) {
      auto sender = std::move(**tx);
      tx->reset();
      // Publish before the sender goes, so that a listening task reads true rather than "sender gone".
      if (sender.receiver_count() > 0) sender.send(true);
    }
  }
  for (auto* slot : {&state.depth_task, &state.trade_task, &state.volume_task}) {
    auto task = co_await slot->lock();
    if (task->has_value()) {
      auto handle = std::move(**task);
      task->reset();
      handle.abort();
      // Held across the wait on purpose: nobody stores a new handle until this task has ended.
      co_await handle.join();
    }
  }
  {
    // Ended the way a gone receiver ends them (their log lines and cancels), so the old connection
    // closes now rather than at its next message; one still waiting for its request's write is left to
    // end by itself, since that wait is the gateway's.
    auto forwarders = co_await state.forwarders.lock();
    for (auto& f : *forwarders) f.task.abort();
    for (auto& f : *forwarders) co_await ibkr::end_forwarder(f);
    forwarders->clear();
  }
  bool ended_connected = false;
  {
    // Read and cleared in one hold: of two stops at once (a start's and a disconnect's), or a stop and the
    // depth stream's end, only one finds the session connected.
    auto connected = co_await state.connected.lock();
    ended_connected = std::exchange(*connected, false);
  }
  *co_await state.total_volume.lock() = 0.0;
  *co_await state.vwap.lock() = 0.0;
  co_return ended_connected;
}

runtime::Async<void> tell_not_connected(AppHandle& app, AppState& state) {
  std::optional<std::string> symbol = *co_await state.symbol.lock();
  const std::int32_t rows = *co_await state.ibkr_rows.lock();
  // GCC 12: the record, an aggregate, stays out of the co_await; see common/workarounds.hpp.
  auto emitting = emit_connection_status(app, ConnectionStatusPayload{false, std::move(symbol), rows});
  (void)co_await std::move(emitting);
}

namespace {

Status cancelled_start() { return err(std::string(START_CANCELLED_TEXT)); }

// start_session and restart_session: a symbol of none is the one stored when the call holds the lock.
runtime::Async<Status> start(std::optional<std::string> wanted, std::shared_ptr<AppHandle> app,
                             std::shared_ptr<AppState> state, std::uint64_t call) {
  // Watched from before the session lock: a disconnect while this start still queues behind another ends
  // it too.
  runtime::WatchReceiver<std::uint64_t> disconnects = state->calls.disconnects();
  const auto disconnected = [&state, call] { return state->calls.disconnected_after(call); };
  // The start's waits on the gateway end where they wait when a disconnect comes, rather than when the
  // gateway answers; whatever they had opened goes with them.
  const auto until_disconnected = [&disconnects, call] {
    return runtime::Until::watching(disconnects, [call](std::uint64_t last) { return last > call; });
  };
  // The lock is taken in the order the calls were made, not in the order their tasks come to it.
  co_await state->calls.wait_turn(call);
  auto session = co_await state->session_lock.lock();
  state->calls.end_turn(call);

  if (!wanted) {
    wanted = *co_await state->symbol.lock();
    // Nothing was ever stored, so no session runs either: nothing to restart.
    if (!wanted) co_return Status{};
  }
  std::string symbol = std::move(*wanted);

  const bool stopped_connected = co_await stop_session(*state);
  std::uint64_t stopped_call = 0;  // the call whose start put the stopped session in place
  {
    auto in_place = co_await state->session_call.lock();
    if (disconnected()) co_return cancelled_start();
    stopped_call = *in_place;
    state->depth_dirty.store(false);
    {
      book::OrderBook fresh;
      *co_await state->book.lock() = std::move(fresh);
    }
    *co_await state->stats.lock() = book::BookStats{};
    *co_await state->symbol.lock() = symbol;
    *co_await state->company_info.lock() = std::nullopt;
  }

  auto connecting =
      runtime::run_until(runtime::make_pool_strand(), ibkr::connect_gateway(state->args), until_disconnected());
  auto connected = co_await std::move(connecting);
  // A disconnect wins over an answer that came with it: the user's last word stands.
  if (!connected || disconnected()) co_return cancelled_start();
  if (!*connected) {
    // The page still shows the session this start stopped, unless a disconnect made since that session began
    // tells it otherwise (one made after this start has ended it above). The title keeps the symbol, as at
    // the end of a depth stream.
    if (stopped_connected && !state->calls.disconnected_after(stopped_call))
      co_await tell_not_connected(*app, *state);
    co_return err(fmt::format("IBKR connect failed: {}", connected->error().display()));
  }
  std::shared_ptr<ibkr::GatewayClient> client = std::move(*connected).value();

  auto fetching = runtime::run_until(runtime::make_pool_strand(), ibkr::fetch_company_info(client, symbol),
                                     until_disconnected());
  auto fetched = co_await std::move(fetching);
  if (!fetched || disconnected()) co_return cancelled_start();

  // From here on nothing waits on the gateway; a disconnect that comes meanwhile waits for these steps
  // and then stops the whole session like any other.
  auto in_place = co_await state->session_call.lock();
  if (disconnected()) co_return cancelled_start();
  *in_place = call;

  if (auto& info = *fetched) {
    *co_await state->company_info.lock() = *info;
    (void)co_await app->emit(COMPANY_INFO_EVENT, to_json(*info));
  }
  const std::uint64_t depth = *co_await state->depth.lock();
  const std::int32_t rows = rows_to_request(depth, state->args.ibkr_rows);
  *co_await state->ibkr_rows.lock() = rows;

  auto depth_sub = ibkr::subscribe_market_depth(client, symbol, rows);
  auto trade_sub = ibkr::subscribe_trades(client, symbol);
  auto volume_sub = ibkr::subscribe_rt_volume(client, symbol);

  *co_await state->connected.lock() = true;
  // GCC 12: the record, an aggregate, stays out of the co_await; see common/workarounds.hpp.
  auto emitting = emit_connection_status(*app, ConnectionStatusPayload{true, symbol, rows});
  (void)co_await std::move(emitting);
  if (auto window = main_window(*app)) (void)window->set_title(fmt::format("{} {}", symbol, PRODUCT_NAME));

  auto [shutdown_tx, shutdown_rx] = runtime::watch(false);
  auto depth_shutdown = shutdown_rx;
  auto trade_shutdown = shutdown_rx;
  *co_await state->shutdown_tx.lock() = std::move(shutdown_tx);
  // With the sender: a disconnect's stop waits for these steps, so it finds the whole session.
  {
    auto forwarders = co_await state->forwarders.lock();
    forwarders->push_back(ibkr::take_forwarder(depth_sub));
    forwarders->push_back(ibkr::take_forwarder(trade_sub));
    forwarders->push_back(ibkr::take_forwarder(volume_sub));
  }

  // On the I/O thread with the client's reader and forwarders: events reach the feeds without waking
  // another thread.
  auto depth_task =
      runtime::spawn(runtime::make_io_strand(),
                     run_depth_feed(app, state, std::move(depth_sub.rx), std::move(depth_shutdown)));
  *co_await state->depth_task.lock() = std::move(depth_task);
  auto trade_task = runtime::spawn(runtime::make_io_strand(),
                                   run_trade_feed(app, std::move(trade_sub.rx), std::move(trade_shutdown)));
  *co_await state->trade_task.lock() = std::move(trade_task);
  auto volume_task = runtime::spawn(runtime::make_io_strand(),
                                    run_volume_feed(state, std::move(volume_sub.rx), std::move(shutdown_rx)));
  *co_await state->volume_task.lock() = std::move(volume_task);

  client.reset();
  co_return Status{};
}

}  // namespace

runtime::Async<Status> start_session(std::string symbol, std::shared_ptr<AppHandle> app,
                                     std::shared_ptr<AppState> state, std::uint64_t call) {
  return start(std::move(symbol), std::move(app), std::move(state), call);
}

runtime::Async<Status> restart_session(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                       std::uint64_t call) {
  return start(std::nullopt, std::move(app), std::move(state), call);
}

}  // namespace vantrel::shell
