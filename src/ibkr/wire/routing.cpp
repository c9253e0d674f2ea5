#include "ibkr/wire/routing.hpp"

#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {
namespace {

std::optional<std::int32_t> int_at(const ResponseMessage& m, std::size_t i) {
  if (i >= m.size()) return std::nullopt;
  auto r = parse_int32(m.field(i));
  if (!r) return std::nullopt;
  return *r;
}

}  // namespace

std::optional<std::int32_t> routed_request_id(const ResponseMessage& m) {
  const auto id = m.message_id();
  if (!id) return std::nullopt;
  const int sv = m.server_version();
  switch (*id) {
    case msg::ERR_MSG:
      return int_at(m, sv >= ERROR_TIME_SERVER_VERSION ? 1 : 2);
    case msg::CONTRACT_DATA: {
      if (sv >= SIZE_RULES_SERVER_VERSION) return int_at(m, 1);
      const auto version = int_at(m, 1);
      if (!version || *version < 3) return std::nullopt;  // old records carry no request id
      return int_at(m, 2);
    }
    case msg::CONTRACT_DATA_END:
    case msg::MARKET_DEPTH:
    case msg::MARKET_DEPTH_L2:
    case msg::TICK_STRING:
    case msg::TICK_PRICE:
    case msg::TICK_SIZE:
    case msg::TICK_GENERIC:
    case msg::TICK_EFP:
    case msg::TICK_SNAPSHOT_END:
      return int_at(m, 2);
    case msg::TICK_OPTION_COMPUTATION:
      return int_at(m, sv >= PRICE_BASED_VOLATILITY_SERVER_VERSION ? 1 : 2);
    case msg::TICK_BY_TICK:
    case msg::TICK_REQ_PARAMS:
      return int_at(m, 1);
    default:
      return std::nullopt;
  }
}

}  // namespace vantrel::ibkr
