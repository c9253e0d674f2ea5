/*
 * Builds the messages a gateway sends as FieldWriter field lists, each led by its message id
 * except the handshake reply. Several builders take the server version and add, drop or reorder
 * fields by comparing it with named version thresholds, so one builder covers every supported
 * version. The last three functions rebuild a message from its text fields, to make altered copies
 * for fault tests.
 */
#include "proto/messages.hpp"

#include <fmt/format.h>

#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::gateway_proto {
namespace msg = ibkr::msg;
using I32 = std::int32_t;

// Carries no message id: the reply is just two fields, the server version and the connection time.
FieldWriter handshake_reply(int server_version, std::string_view connection_time) {
  FieldWriter m;
  m.push(I32{server_version}).push(connection_time);
  return m;
}

FieldWriter next_valid_id(I32 order_id) {
  FieldWriter m;
  m.push(msg::NEXT_VALID_ID).push(I32{1}).push(order_id);
  return m;
}

FieldWriter managed_accounts(std::string_view accounts) {
  FieldWriter m;
  m.push(msg::MANAGED_ACCTS).push(I32{1}).push(accounts);
  return m;
}

// The prelude goes out first. When ids is set, the managed accounts follow and the next valid id
// comes last, so order ids start at 1.
std::vector<FieldWriter> setup_messages(std::vector<FieldWriter> prelude, bool ids) {
  if (ids) {
    prelude.push_back(managed_accounts("DU1234567"));
    prelude.push_back(next_valid_id(1));
  }
  return prelude;
}

// Only the older layout carries a message version field. The newer one drops it, adds an empty
// field, and appends the time only when time_ms holds a value.
FieldWriter error_message(int server_version, I32 request_id, I32 code, std::string_view text,
                             std::optional<std::int64_t> time_ms) {
  FieldWriter m;
  m.push(msg::ERR_MSG);
  if (server_version < ibkr::ERROR_TIME_SERVER_VERSION) {
    m.push(I32{2}).push(request_id).push(code).push(text);
  } else {
    m.push(request_id).push(code).push(text).push_empty();  // empty advanced reject text
    if (time_ms) m.push(*time_ms);
  }
  return m;
}

// The record version v gates the older fields, while later fields are gated on sv directly. Below
// SIZE_RULES_SERVER_VERSION, v is the caller's record_version and goes out as the second field;
// from that version on, v is fixed at 8 and not sent. For example, with sv below that threshold
// and record_version 2, the message has the version field, no request id (which needs 3), the
// price magnifier, and none of the fields gated at 4 or above.
FieldWriter contract_data(int sv, I32 request_id, const ContractDataRecord& r, int record_version) {
  const int v = sv < ibkr::SIZE_RULES_SERVER_VERSION ? record_version : 8;
  FieldWriter m;
  m.push(msg::CONTRACT_DATA);
  if (sv < ibkr::SIZE_RULES_SERVER_VERSION) m.push(I32{record_version});
  if (v >= 3) m.push(request_id);
  m.push(r.symbol).push(r.sec_type).push(r.last_trade_date_or_contract_month);
  if (sv >= ibkr::LAST_TRADE_DATE_SERVER_VERSION) m.push(r.last_trade_date);
  m.push_double(r.strike).push(r.right).push(r.exchange).push(r.currency).push(r.local_symbol);
  m.push(r.market_name).push(r.trading_class).push(r.contract_id).push_double(r.min_tick);
  // md_size_multiplier is sent only from MD_SIZE_MULTIPLIER_SERVER_VERSION up to just below
  // SIZE_RULES_SERVER_VERSION.
  if (sv >= ibkr::MD_SIZE_MULTIPLIER_SERVER_VERSION && sv < ibkr::SIZE_RULES_SERVER_VERSION)
    m.push(r.md_size_multiplier);
  m.push(r.multiplier).push(r.order_types).push(r.valid_exchanges);
  if (v >= 2) m.push(r.price_magnifier);
  if (v >= 4) m.push(r.under_contract_id);
  if (v >= 5) m.push(r.long_name).push(r.primary_exchange);
  if (v >= 6) {
    m.push(r.contract_month).push(r.industry).push(r.category).push(r.subcategory);
    m.push(r.time_zone_id).push(r.trading_hours).push(r.liquid_hours);
  }
  // Pushes follow wire order, not version order, so the fields gated at 8 come before the security
  // id list gated at 7.
  if (v >= 8) m.push(r.ev_rule).push_double(r.ev_multiplier);
  if (v >= 7) {
    // A counted list: the pair count, then each tag and value. An empty list sends just the count
    // 0.
    m.push(static_cast<I32>(r.sec_ids.size()));
    for (const auto& [tag, value] : r.sec_ids) m.push(tag).push(value);
  }
  if (sv >= ibkr::AGG_GROUP_SERVER_VERSION) m.push(r.agg_group);
  if (sv >= ibkr::UNDERLYING_INFO_SERVER_VERSION) m.push(r.under_symbol).push(r.under_sec_type);
  if (sv >= ibkr::MARKET_RULES_SERVER_VERSION) m.push(r.market_rule_ids);
  if (sv >= ibkr::REAL_EXPIRATION_DATE_SERVER_VERSION) m.push(r.real_expiration_date);
  if (sv >= ibkr::STOCK_TYPE_SERVER_VERSION) m.push(r.stock_type);
  // This is an equality, not a bound: the decimal is sent at exactly
  // ONE_SIZE_DECIMAL_SERVER_VERSION.
  if (sv == ibkr::ONE_SIZE_DECIMAL_SERVER_VERSION) m.push_double(r.decimal_163);
  if (sv >= ibkr::SIZE_RULES_SERVER_VERSION)
    m.push_double(r.min_size).push_double(r.size_increment).push_double(r.suggested_size_increment);
  // All 17 fund fields (7 texts, 3 flags, 7 texts) are sent only for security type "FUND". For any
  // other type nothing is added here.
  if (sv >= ibkr::FUND_DATA_SERVER_VERSION && r.sec_type == "FUND") {
    for (const auto& t : r.fund_texts_a) m.push(t);
    for (bool b : r.fund_flags) m.push(b);
    for (const auto& t : r.fund_texts_b) m.push(t);
  }
  if (sv >= ibkr::INELIGIBILITY_REASONS_SERVER_VERSION) {
    m.push(static_cast<I32>(r.ineligibility_reasons.size()));
    for (const auto& [id, description] : r.ineligibility_reasons) m.push(id).push(description);
  }
  return m;
}

FieldWriter contract_data_end(I32 request_id) {
  FieldWriter m;
  m.push(msg::CONTRACT_DATA_END).push(I32{1}).push(request_id);
  return m;
}

FieldWriter market_depth(I32 request_id, I32 position, I32 operation, I32 side, double price,
                            double size) {
  FieldWriter m;
  m.push(msg::MARKET_DEPTH).push(I32{1}).push(request_id).push(position).push(operation).push(side);
  m.push_double(price).push_double(size);
  return m;
}

FieldWriter market_depth_l2(int server_version, I32 request_id, I32 position,
                               std::string_view market_maker, I32 operation, I32 side, double price,
                               double size, bool smart_depth) {
  FieldWriter m;
  m.push(msg::MARKET_DEPTH_L2).push(I32{1}).push(request_id).push(position).push(market_maker);
  m.push(operation).push(side).push_double(price).push_double(size);
  if (server_version >= ibkr::SMART_DEPTH_SERVER_VERSION) m.push(smart_depth);
  return m;
}

FieldWriter tick_by_tick_trade(I32 request_id, I32 tick_type, std::int64_t time, double price, double size,
                                  I32 attribute_mask, std::string_view exchange,
                                  std::string_view special_conditions) {
  FieldWriter m;
  m.push(msg::TICK_BY_TICK).push(request_id).push(tick_type).push(time).push_double(price).push_double(size);
  m.push(attribute_mask).push(exchange).push(special_conditions);
  return m;
}

FieldWriter tick_string(I32 request_id, I32 tick_type, std::string_view value) {
  FieldWriter m;
  m.push(msg::TICK_STRING).push(I32{6}).push(request_id).push(tick_type).push(value);
  return m;
}

FieldWriter tick_price(I32 request_id, I32 tick_type, double price, double size, I32 attribute_mask) {
  FieldWriter m;
  m.push(msg::TICK_PRICE).push(I32{6}).push(request_id).push(tick_type).push_double(price).push_double(size);
  m.push(attribute_mask);
  return m;
}

FieldWriter tick_size(I32 request_id, I32 tick_type, double size) {
  FieldWriter m;
  m.push(msg::TICK_SIZE).push(I32{6}).push(request_id).push(tick_type).push_double(size);
  return m;
}

// Joins the six values with semicolons. time_ms goes out as a plain integer, and the flag becomes
// "true" or "false".
std::string rt_volume_text(double price, double size, std::int64_t time_ms, double total_volume, double vwap,
                           bool single_market_maker) {
  return fmt::format("{};{};{};{};{};{}", ibkr::format_double(price), ibkr::format_double(size), time_ms,
                     ibkr::format_double(total_volume), ibkr::format_double(vwap),
                     single_market_maker ? "true" : "false");
}

FieldWriter from_fields(const std::vector<std::string>& fields) {
  FieldWriter m;
  for (const auto& f : fields) m.push(f);
  return m;
}

// An index past the end leaves the fields unchanged. Either way, the copy is rebuilt from the text
// fields.
FieldWriter with_field(const FieldWriter& m, std::size_t index, std::string value) {
  auto fields = m.fields();
  if (index < fields.size()) fields[index] = std::move(value);
  return from_fields(fields);
}

// When n is not below the field count, the copy keeps every field.
FieldWriter truncated(const FieldWriter& m, std::size_t n) {
  auto fields = m.fields();
  if (n < fields.size()) fields.resize(n);
  return from_fields(fields);
}

}  // namespace vantrel::gateway_proto
