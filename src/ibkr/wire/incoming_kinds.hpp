#pragma once
// Every message kind the system receives: its id, the name the set-up logs it by and where it carries the
// request id it answers.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {

// Where a kind's request id stands: field `field`, or `field_from` from server version `moved_at` on.
// With `record_version_3`, below `moved_at` the id is there only when field 1 (the record's version) is
// 3 or more.
struct RequestIdField {
  std::uint8_t field = 0;
  std::uint8_t field_from = 0;
  int moved_at = 0;  // 0: never moved
  bool record_version_3 = false;
};
inline constexpr RequestIdField fixed_at(std::uint8_t field) { return {field, field, 0, false}; }

struct IncomingKind {
  std::int32_t id;
  std::string_view name;                   // in the set-up's line for a message it drops
  std::optional<RequestIdField> request_id;  // none: the kind answers no request
};

// Every kind the system receives. A kind missing here is never routed and is named "Unknown(id)".
inline constexpr std::array<IncomingKind, 16> INCOMING_KINDS = {{
    {msg::TICK_PRICE, "TickPrice", fixed_at(2)},
    {msg::TICK_SIZE, "TickSize", fixed_at(2)},
    {msg::ERR_MSG, "Error", RequestIdField{2, 1, ERROR_TIME_SERVER_VERSION, false}},
    {msg::NEXT_VALID_ID, "NextValidId", std::nullopt},
    {msg::CONTRACT_DATA, "ContractData", RequestIdField{2, 1, SIZE_RULES_SERVER_VERSION, true}},
    {msg::MARKET_DEPTH, "MarketDepth", fixed_at(2)},
    {msg::MARKET_DEPTH_L2, "MarketDepthL2", fixed_at(2)},
    {msg::MANAGED_ACCTS, "ManagedAccounts", std::nullopt},
    {msg::TICK_OPTION_COMPUTATION, "TickOptionComputation",
     RequestIdField{2, 1, PRICE_BASED_VOLATILITY_SERVER_VERSION, false}},
    {msg::TICK_GENERIC, "TickGeneric", fixed_at(2)},
    {msg::TICK_STRING, "TickString", fixed_at(2)},
    {msg::TICK_EFP, "TickEFP", fixed_at(2)},
    {msg::CONTRACT_DATA_END, "ContractDataEnd", fixed_at(2)},
    {msg::TICK_SNAPSHOT_END, "TickSnapshotEnd", fixed_at(2)},
    {msg::TICK_REQ_PARAMS, "TickReqParams", fixed_at(1)},
    {msg::TICK_BY_TICK, "TickByTick", fixed_at(1)},
}};

// The table's row for a message id; null for an unknown one.
const IncomingKind* incoming_kind(int id);
// "TickPrice", ..., "Unknown(<field 0>)" for an unknown kind, "Empty" for a message without fields.
std::string message_kind_name(const FieldReader& msg);

}  // namespace vantrel::ibkr
