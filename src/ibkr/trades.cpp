#include "ibkr/trades.hpp"

#include <utility>
#include <variant>

#include "common/log.hpp"
#include "runtime/task.hpp"

namespace vantrel::ibkr {
namespace {

constexpr std::int32_t NUMBER_OF_TICKS = 0;
constexpr bool IGNORE_SIZE = false;

runtime::Async<void> forward_trades(Contract contract, std::string symbol,
                                    std::shared_ptr<GatewayClient> client, runtime::Sender<TradeEvent> tx) {
  auto& log = log::ibkr();
  const int sv = client->server_version();
  // The check comes before the id is drawn: a refused request takes no request id.
  if (auto ok = check_request_tick_by_tick(sv, NUMBER_OF_TICKS, IGNORE_SIZE); !ok) {
    log.error("Failed to subscribe to trades for {}: {}", symbol, ok.error().display());
    co_return;
  }
  const auto id = client->next_request_id();
  auto request = encode_request_tick_by_tick(sv, id, contract, TRADE_TICK_TYPE, NUMBER_OF_TICKS, IGNORE_SIZE);
  if (!request) {
    log.error("Failed to subscribe to trades for {}: {}", symbol, request.error().display());
    co_return;
  }
  // GCC 12: arguments bound outside the co_await; see common/workarounds.hpp.
  auto sending = client->send_request(id, std::move(*request), encode_cancel_tick_by_tick(id));
  auto sub = co_await std::move(sending);
  if (!sub) {
    log.error("Failed to subscribe to trades for {}: {}", symbol, sub.error().display());
    co_return;
  }
  log.info("Trade tick subscription active for {}", symbol);
  for (bool running = true; running;) {
    auto item = co_await sub->next();
    if (std::holds_alternative<EndOfStream>(item)) break;
    auto decoded = decode_trade_item(std::get<ResponseMessage>(item));
    if (auto* ev = std::get_if<TradeEvent>(&decoded)) {
      auto send = tx.send(std::move(*ev));
      if (!co_await std::move(send)) {
        log.debug("Trade receiver dropped for {}", symbol);
        running = false;
      }
    } else if (const auto* e = std::get_if<Error>(&decoded)) {
      log.warn("Trade tick error for {}: {}", symbol, e->display());
    }
  }
  log.warn("Trade tick stream ended for {}", symbol);
  sub->release();
  { auto closing = std::move(tx); }
  client.reset();
}

}  // namespace

runtime::Receiver<TradeEvent> subscribe_trades(std::shared_ptr<GatewayClient> client, std::string symbol) {
  auto contract = stock_contract(symbol);
  auto [tx, rx] = runtime::channel<TradeEvent>(TRADE_CHANNEL_CAPACITY);
  log::ibkr().info("Subscribing to tick-by-tick trades for {}", symbol);
  runtime::spawn_detached(forward_trades(std::move(contract), symbol, std::move(client), std::move(tx)));
  return std::move(rx);
}

}  // namespace vantrel::ibkr
