/*
 * Fetches a stock's contract details from the gateway. request_contract_details sends one request
 * under a fresh request id, then drains its subscription batch by batch until an end marker, an
 * error, an unexpected message or the stream's end. request_within runs that request on the
 * client's strand under a deadline through run_until, and fetch_company_info turns every outcome
 * into one log line and an optional payload. The bound comes from an atomic that tests may swap,
 * and it is read once per fetch.
 */
#include "ibkr/contract.hpp"

#include <atomic>
#include <cstddef>
#include <exception>
#include <utility>

#include "common/log.hpp"
#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/frame_batch.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "runtime/run_until.hpp"

namespace vantrel::ibkr {

namespace {

// Held as a millisecond count in an atomic, so the test setter's exchange and each fetch's load
// never tear.
std::atomic<std::chrono::milliseconds::rep> timeout_ms{CONTRACT_DETAILS_TIMEOUT.count()};

using Details = Result<std::optional<ContractNames>>;

// Taking the shared_ptr by value keeps the client alive in this frame for as long as the request
// is suspended.
runtime::Async<Details> request_owning(std::shared_ptr<GatewayClient> client, Contract contract) {
  co_return co_await request_contract_details(*client, contract);
}

// At the deadline the request is aborted: its subscription goes with it, and with that the request's route.
runtime::Async<Details> request_within(std::shared_ptr<GatewayClient> client, Contract contract,
                                       std::chrono::milliseconds limit) {
  auto until = runtime::Until::at(std::chrono::steady_clock::now() + limit);
  auto strand = client->strand();
  auto requesting = runtime::run_until(std::move(strand), request_owning(client, std::move(contract)),
                                       std::move(until));
  // An empty outcome means the deadline aborted the request. With limit 10000 ms it becomes "no
  // answer within 10 s".
  auto details = co_await std::move(requesting);
  // An answer that came in with the deadline still counts.
  if (details) co_return std::move(*details);
  co_return err(Error::no_answer(limit));
}

}  // namespace

std::chrono::milliseconds set_contract_details_timeout_for_tests(std::chrono::milliseconds timeout) {
  return std::chrono::milliseconds(timeout_ms.exchange(timeout.count()));
}

runtime::Async<Result<std::optional<ContractNames>>> request_contract_details(GatewayClient& client,
                                                                              const Contract& contract) {
  // The same id tags the encoded request and keys the subscription the answers come back on.
  const auto id = client.next_request_id();
  auto request = encode_request_contract_data(client.server_version(), id, contract);
  auto sub = co_await client.send_request(id, std::move(request));
  if (!sub) co_return err(std::move(sub).error());
  // Only the first record is kept: a gateway may send records without end until the deadline.
  std::optional<ContractNames> first;
  FrameBatch frames;
  FieldReader m({}, client.server_version());
  for (;;) {
    auto taking = sub->next_frames(frames);
    // A false take means the subscription's stream ended before ContractDataEnd.
    if (!co_await std::move(taking)) co_return err(Error::of(Error::Kind::UnexpectedEndOfStream));
    for (std::size_t i = 0; i < frames.size(); ++i) {
      m.reset(frames.body(i));
      // A frame with no readable message id becomes -1 and falls to the unexpected-response
      // branch.
      const int kind = m.message_id().value_or(-1);
      if (kind == msg::CONTRACT_DATA) {
        auto d = decode_contract_names(m);
        if (!d) co_return err(std::move(d).error());
        // Later records are still decoded, so a malformed later record fails the whole request,
        // but only the first is kept.
        if (!first) first = std::move(*d);
      } else if (kind == msg::CONTRACT_DATA_END) {
        // With no CONTRACT_DATA before the end, first is still empty and the caller sees "no
        // record".
        co_return first;
      } else if (kind == msg::ERR_MSG) {
        auto e = decode_error_message(m);
        if (!e) co_return err(std::move(e).error());
        co_return err(Error::gateway(e->code, std::move(e->message)));
      } else {
        co_return err(Error::unexpected_response(m.render()));
      }
    }
  }
}

runtime::Async<std::optional<CompanyInfoPayload>> fetch_company_info(std::shared_ptr<GatewayClient> client,
                                                                     std::string symbol) {
  // Read at each call, so a bound set by a test applies from the next fetch on.
  const std::chrono::milliseconds limit(timeout_ms.load());
  auto requesting = request_within(client, stock_contract(symbol), limit);
  auto record = co_await std::move(requesting);
  if (!record) {
    log::ibkr().warn("Failed to fetch contract details for {}: {}", symbol, record.error().display());
    co_return std::nullopt;
  }
  // The request succeeded but produced no record.
  if (!*record) {
    log::ibkr().warn("No contract details found for {}", symbol);
    co_return std::nullopt;
  }
  auto& first = **record;
  log::ibkr().info("{}: {} | {} / {}", symbol, first.long_name, first.industry, first.category);
  co_return CompanyInfoPayload{std::move(first.long_name), std::move(first.industry),
                               std::move(first.category)};
}

}  // namespace vantrel::ibkr
