/*
 * Encodes the request for a contract's details and decodes the details message, both field by
 * field in wire order, with fields present or absent by server version. read_contract_data does
 * all decoding; decode_contract_data keeps every field and both tag-value lists, while
 * decode_contract_names reads the same fields but keeps only long name, industry and category,
 * reading the lists without storing them.
 */
#include "ibkr/codec/contract_codec.hpp"

#include <utility>

#include "ibkr/codec/read_field.hpp"
#include "ibkr/wire/message_ids.hpp"

namespace vantrel::ibkr {
namespace {

constexpr std::int32_t REQUEST_CONTRACT_DATA_VERSION = 8;

// Into out when given; without it the pairs are only read and checked.
Result<void> read_pairs(FieldReader& m, std::vector<TagValue>* out) {
  // A count of zero or less reads no pairs and succeeds; out, when given, is appended to, not
  // cleared.
  auto count = m.next_int();
  if (!count) return err(std::move(count).error());
  // No reserve: the count comes from the wire, and a missing pair ends the loop with an error anyway.
  for (std::int32_t i = 0; i < *count; ++i) {
    TagValue tv;
    VANTREL_READ(tv.first, m.next_string());
    VANTREL_READ(tv.second, m.next_string());
    if (out != nullptr) out->push_back(std::move(tv));
  }
  return {};
}

// Every field in message order into d; the lists only when keep_lists.
Result<void> read_contract_data(FieldReader& m, ContractDetails& d, bool keep_lists);

}  // namespace

// Only the symbol varies; the other fields set here are fixed, and the rest keep Contract's
// defaults.
Contract stock_contract(std::string symbol) {
  Contract c;
  c.symbol = std::move(symbol);
  c.security_type = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// Each optional field is pushed only when sv reaches its version, so the order of the pushes must
// follow the wire order that server expects.
FieldWriter encode_request_contract_data(int sv, std::int32_t request_id, const Contract& c) {
  FieldWriter m;
  m.push(msg::REQ_CONTRACT_DATA).push(REQUEST_CONTRACT_DATA_VERSION);
  if (sv >= CONTRACT_DATA_REQUEST_ID_SERVER_VERSION) m.push(request_id);
  if (sv >= CONTRACT_ID_SERVER_VERSION) m.push(c.contract_id);
  m.push(c.symbol).push(c.security_type).push(c.last_trade_date_or_contract_month).push_double(c.strike);
  m.push(c.right);
  if (sv >= CONTRACT_MULTIPLIER_SERVER_VERSION) m.push(c.multiplier);
  if (sv >= LINKING_SERVER_VERSION) m.push(c.exchange);
  if (sv >= CONTRACT_PRIMARY_EXCHANGE_SERVER_VERSION) m.push(c.primary_exchange);
  m.push(c.currency).push(c.local_symbol);
  if (sv >= TRADING_CLASS_SERVER_VERSION) m.push(c.trading_class);
  if (sv >= INCLUDE_EXPIRED_SERVER_VERSION) m.push(c.include_expired);
  if (sv >= SECURITY_ID_SERVER_VERSION) m.push(c.security_id_type).push(c.security_id);
  if (sv >= ISSUER_ID_SERVER_VERSION) m.push(c.issuer_id);
  return m;
}

Result<ContractDetails> decode_contract_data(FieldReader& m) {
  ContractDetails d;
  if (auto r = read_contract_data(m, d, true); !r) return err(std::move(r).error());
  return d;
}

Result<ContractNames> decode_contract_names(FieldReader& m) {
  ContractDetails d;
  if (auto r = read_contract_data(m, d, false); !r) return err(std::move(r).error());
  // Any error from read_contract_data fails this decode, even though only three fields are kept.
  return ContractNames{std::move(d.long_name), std::move(d.industry), std::move(d.category)};
}

namespace {

Result<void> read_contract_data(FieldReader& m, ContractDetails& d, bool keep_lists) {
  const int sv = m.server_version();
  std::int32_t id = 0;
  // The message's first int is read and not kept.
  VANTREL_READ(id, m.next_int());
  (void)id;
  // The message version is read from the wire only below SIZE_RULES_SERVER_VERSION; from there on
  // it stays 8, so every v-gated block below is read.
  std::int32_t v = 8;
  if (sv < SIZE_RULES_SERVER_VERSION) VANTREL_READ(v, m.next_int());
  // The request id arrives as a string here and is read only to move past it.
  if (v >= 3) {
    std::string request_id;
    VANTREL_READ(request_id, m.next_string());
  }
  VANTREL_READ(d.symbol, m.next_string());
  VANTREL_READ(d.security_type, m.next_string());
  VANTREL_READ(d.last_trade_date_or_contract_month, m.next_string());
  if (sv >= LAST_TRADE_DATE_SERVER_VERSION) VANTREL_READ(d.last_trade_date, m.next_string());
  VANTREL_READ(d.strike, m.next_double());
  VANTREL_READ(d.right, m.next_string());
  VANTREL_READ(d.exchange, m.next_string());
  VANTREL_READ(d.currency, m.next_string());
  VANTREL_READ(d.local_symbol, m.next_string());
  VANTREL_READ(d.market_name, m.next_string());
  VANTREL_READ(d.trading_class, m.next_string());
  VANTREL_READ(d.contract_id, m.next_int());
  VANTREL_READ(d.min_tick, m.next_double());
  // This field exists only in the server-version range from the first constant, included, to the
  // second, excluded.
  if (sv >= MD_SIZE_MULTIPLIER_SERVER_VERSION && sv < SIZE_RULES_SERVER_VERSION)
    VANTREL_READ(d.md_size_multiplier, m.next_int());
  VANTREL_READ(d.multiplier, m.next_string());
  VANTREL_READ(d.order_types, m.next_string());
  VANTREL_READ(d.valid_exchanges, m.next_string());
  if (v >= 2) VANTREL_READ(d.price_magnifier, m.next_int());
  if (v >= 4) VANTREL_READ(d.under_contract_id, m.next_int());
  if (v >= 5) {
    VANTREL_READ(d.long_name, m.next_string());
    VANTREL_READ(d.primary_exchange, m.next_string());
  }
  if (v >= 6) {
    VANTREL_READ(d.contract_month, m.next_string());
    VANTREL_READ(d.industry, m.next_string());
    VANTREL_READ(d.category, m.next_string());
    VANTREL_READ(d.subcategory, m.next_string());
    VANTREL_READ(d.time_zone_id, m.next_string());
    VANTREL_READ(d.trading_hours, m.next_string());
    VANTREL_READ(d.liquid_hours, m.next_string());
  }
  // Order matters: the v >= 8 fields are read before the v >= 7 list, and reading them the other
  // way round would misalign every later field.
  if (v >= 8) {
    VANTREL_READ(d.ev_rule, m.next_string());
    VANTREL_READ(d.ev_multiplier, m.next_double());
  }
  if (v >= 7) {
    // With keep_lists false the pairs are still read, so the position in the message stays right.
    if (auto r = read_pairs(m, keep_lists ? &d.security_ids : nullptr); !r) return r;
  }
  if (sv >= AGG_GROUP_SERVER_VERSION) VANTREL_READ(d.agg_group, m.next_int());
  if (sv >= UNDERLYING_INFO_SERVER_VERSION) {
    VANTREL_READ(d.under_symbol, m.next_string());
    VANTREL_READ(d.under_security_type, m.next_string());
  }
  if (sv >= MARKET_RULES_SERVER_VERSION) VANTREL_READ(d.market_rule_ids, m.next_string());
  if (sv >= REAL_EXPIRATION_DATE_SERVER_VERSION) VANTREL_READ(d.real_expiration_date, m.next_string());
  if (sv >= STOCK_TYPE_SERVER_VERSION) VANTREL_READ(d.stock_type, m.next_string());
  // Exactly at this server version one extra double is present and skipped.
  if (sv == ONE_SIZE_DECIMAL_SERVER_VERSION) {
    double not_kept = 0.0;
    VANTREL_READ(not_kept, m.next_double());
    (void)not_kept;
  }
  if (sv >= SIZE_RULES_SERVER_VERSION) {
    VANTREL_READ(d.min_size, m.next_double());
    VANTREL_READ(d.size_increment, m.next_double());
    VANTREL_READ(d.suggested_size_increment, m.next_double());
  }
  // Only for FUND contracts: as many strings and booleans are read as the three members hold, not
  // a count from the wire.
  if (sv >= FUND_DATA_SERVER_VERSION && d.security_type == "FUND") {
    for (auto& t : d.fund_texts_a) VANTREL_READ(t, m.next_string());
    for (auto& f : d.fund_flags) VANTREL_READ(f, m.next_bool());
    for (auto& t : d.fund_texts_b) VANTREL_READ(t, m.next_string());
  }
  if (sv >= INELIGIBILITY_REASONS_SERVER_VERSION) {
    if (auto r = read_pairs(m, keep_lists ? &d.ineligibility_reasons : nullptr); !r) return r;
  }
  return {};
}

}  // namespace

}  // namespace vantrel::ibkr
