#include "ibkr/rt_volume.hpp"

#include <utility>
#include <variant>

#include "common/log.hpp"
#include "runtime/task.hpp"

namespace vantrel::ibkr {
namespace {

runtime::Async<void> forward_rt_volume(Contract contract, std::string symbol,
                                       std::shared_ptr<GatewayClient> client,
                                       runtime::Sender<VolumeEvent> tx) {
  auto& log = log::ibkr();
  const auto id = client->next_request_id();
  auto request = encode_request_market_data(client->server_version(), id, contract, RT_VOLUME_GENERIC_TICKS,
                                            /*snapshot=*/false, /*regulatory_snapshot=*/false);
  // No cancel on release: the market data of this id flows until the connection closes.
  // GCC 12: arguments bound outside the co_await; see common/workarounds.hpp.
  auto sending = client->send_request(id, std::move(request));
  auto sub = co_await std::move(sending);
  if (!sub) {
    log.error("Failed to subscribe to RT Volume for {}: {}", symbol, sub.error().display());
    co_return;
  }
  log.info("RT Volume subscription active for {}", symbol);
  for (;;) {
    auto item = co_await sub->next();
    if (std::holds_alternative<EndOfStream>(item)) break;
    auto decoded = decode_market_data_item(std::get<ResponseMessage>(item));
    if (const auto* tick = std::get_if<TickStringItem>(&decoded)) {
      if (tick->tick_type != RT_VOLUME_TICK_TYPE) continue;
      auto ev = parse_rt_volume(tick->value);
      if (!ev) continue;
      auto send = tx.send(*ev);
      if (!co_await std::move(send)) {
        log.debug("RtVolume receiver dropped for {}", symbol);
        break;
      }
    } else if (const auto* e = std::get_if<Error>(&decoded)) {
      log.warn("RT Volume tick error for {}: {}", symbol, e->display());
    }
  }
  log.warn("RT Volume stream ended for {}", symbol);
  sub->release();
  { auto closing = std::move(tx); }
  client.reset();
}

}  // namespace

runtime::Receiver<VolumeEvent> subscribe_rt_volume(std::shared_ptr<GatewayClient> client,
                                                   std::string symbol) {
  auto contract = stock_contract(symbol);
  auto [tx, rx] = runtime::channel<VolumeEvent>(VOLUME_CHANNEL_CAPACITY);
  log::ibkr().info("Subscribing to RT Volume for {}", symbol);
  runtime::spawn_detached(forward_rt_volume(std::move(contract), symbol, std::move(client), std::move(tx)));
  return std::move(rx);
}

}  // namespace vantrel::ibkr
