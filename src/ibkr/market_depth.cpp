#include "ibkr/market_depth.hpp"

#include <utility>
#include <variant>

#include "common/log.hpp"
#include "runtime/task.hpp"

namespace vantrel::ibkr {
namespace {

runtime::Async<void> forward_market_depth(Contract contract, std::string symbol,
                                          std::shared_ptr<GatewayClient> client,
                                          runtime::Sender<DepthEvent> tx, std::int32_t rows,
                                          bool smart_depth) {
  auto& log = log::ibkr();
  const int sv = client->server_version();
  // The checks come before the id is drawn: a refused request takes no request id.
  if (auto ok = check_request_market_depth(sv, contract, smart_depth); !ok) {
    log.error("Failed to subscribe to market depth for {}: {}", symbol, ok.error().display());
    co_return;
  }
  const auto id = client->next_request_id();
  auto request = encode_request_market_depth(sv, id, contract, rows, smart_depth);
  if (!request) {
    log.error("Failed to subscribe to market depth for {}: {}", symbol, request.error().display());
    co_return;
  }
  // The subscription keeps no SMART-depth flag for the cancel, so its field goes out as "0".
  // GCC 12: arguments bound outside the co_await; see common/workarounds.hpp.
  auto sending = client->send_request(id, std::move(*request), encode_cancel_market_depth(sv, id, false));
  auto sub = co_await std::move(sending);
  if (!sub) {
    log.error("Failed to subscribe to market depth for {}: {}", symbol, sub.error().display());
    co_return;
  }
  log.info("Market depth subscription active for {}", symbol);
  for (bool running = true; running;) {
    auto item = co_await sub->next();
    if (std::holds_alternative<EndOfStream>(item)) break;
    auto decoded = decode_depth_item(std::get<ResponseMessage>(item));
    if (auto* ev = std::get_if<DepthEvent>(&decoded)) {
      auto send = tx.send(std::move(*ev));
      if (!co_await std::move(send)) {
        log.debug("Depth receiver dropped for {}", symbol);
        running = false;
      }
    } else if (const auto* n = std::get_if<DepthNotice>(&decoded)) {
      log.warn("Depth notice for {}: {}", symbol, n->message);
    } else if (const auto* e = std::get_if<Error>(&decoded)) {
      log.warn("Depth error for {}: {}", symbol, e->display());
    }
  }
  log.warn("Market depth stream ended for {}", symbol);
  sub->release();
  { auto closing = std::move(tx); }
  client.reset();
}

}  // namespace

runtime::Receiver<DepthEvent> subscribe_market_depth(std::shared_ptr<GatewayClient> client,
                                                     std::string symbol, std::int32_t rows) {
  auto contract = stock_contract(symbol);
  auto [tx, rx] = runtime::channel<DepthEvent>(DEPTH_CHANNEL_CAPACITY);
  log::ibkr().info("Subscribing to market depth for {} ({} rows, smart_depth=true)", symbol, rows);
  runtime::spawn_detached(forward_market_depth(std::move(contract), symbol, std::move(client), std::move(tx),
                                               rows,
                                               /*smart_depth=*/true));
  return std::move(rx);
}

}  // namespace vantrel::ibkr
