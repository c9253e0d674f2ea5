/*
 * Starts a tick-by-tick trade subscription for one stock symbol. subscribe_trades logs, then hands
 * start_forwarder the trade log texts, decode_trade_item and a prepare function. The forwarder
 * runs prepare on the client's strand: it checks the request against the server version, draws an
 * id, and encodes both the request and its cancel. It then streams decoded trades into a channel
 * bounded by TRADE_CHANNEL_CAPACITY and TRADE_CHANNEL_BYTES.
 */
#include "ibkr/trades.hpp"

#include <utility>

#include "common/log.hpp"

namespace vantrel::ibkr {
namespace {

constexpr std::int32_t NUMBER_OF_TICKS = 0;
constexpr bool IGNORE_SIZE = false;

constexpr ForwarderTexts TRADE_TEXTS{
    "Failed to subscribe to trades for {}: {}",
    "Trade tick subscription active for {}",
    "",  // no notices: every error message is an error here
    "Trade tick error for {}: {}",
    "Trade receiver dropped for {}",
    "Trade tick stream ended for {}",
};

}  // namespace

Subscribed<TradeEvent> subscribe_trades(std::shared_ptr<GatewayClient> client, std::string symbol) {
  auto contract = stock_contract(symbol);
  log::ibkr().info("Subscribing to tick-by-tick trades for {}", symbol);
  auto prepare = [contract = std::move(contract)](GatewayClient& c) -> Result<PreparedRequest> {
    const int sv = c.server_version();
    // The check comes before the id is drawn: a refused request takes no request id.
    if (auto ok = check_request_tick_by_tick(sv, NUMBER_OF_TICKS, IGNORE_SIZE); !ok) return err(ok.error());
    const auto id = c.next_request_id();
    auto request =
        encode_request_tick_by_tick(sv, id, contract, TRADE_TICK_TYPE, NUMBER_OF_TICKS, IGNORE_SIZE);
    if (!request) return err(request.error());
    // The cancel carries the same id, so the forwarder's release ends exactly this subscription.
    return PreparedRequest{id, std::move(*request), encode_cancel_tick_by_tick(id)};
  };
  return start_forwarder<TradeEvent>({TRADE_TEXTS, std::move(prepare), &decode_trade_item}, std::move(client),
                                     std::move(symbol), TRADE_CHANNEL_CAPACITY, TRADE_CHANNEL_BYTES);
}

}  // namespace vantrel::ibkr
