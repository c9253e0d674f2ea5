#pragma once
// The contract a request names, one decoded contract-details record, and the pure encoder/decoder of
// the contract-details exchange. Coroutine-free: also compiled into the fuzz build.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ibkr/error.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {

struct Contract {
  std::int32_t contract_id = 0;
  std::string symbol;
  std::string security_type;  // "STK", "FUND", ...
  std::string last_trade_date_or_contract_month;
  double strike = 0.0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  bool include_expired = false;
  std::string security_id_type;
  std::string security_id;
  std::string issuer_id;

  bool operator==(const Contract&) const = default;
};

// The stock routed SMART in USD; every other field empty.
Contract stock_contract(std::string symbol);

using TagValue = std::pair<std::string, std::string>;

// One ContractData record, every field in message order. Fields the message does not carry at its
// server version and record version stay at their defaults.
struct ContractDetails {
  std::string symbol;
  std::string security_type;
  std::string last_trade_date_or_contract_month;
  std::string last_trade_date;
  double strike = 0.0;
  std::string right;
  std::string exchange;
  std::string currency;
  std::string local_symbol;
  std::string market_name;
  std::string trading_class;
  std::int32_t contract_id = 0;
  double min_tick = 0.0;
  std::int32_t md_size_multiplier = 0;
  std::string multiplier;
  std::string order_types;
  std::string valid_exchanges;
  std::int32_t price_magnifier = 0;
  std::int32_t under_contract_id = 0;
  std::string long_name;
  std::string primary_exchange;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;
  std::string liquid_hours;
  std::string ev_rule;
  double ev_multiplier = 0.0;
  std::vector<TagValue> security_ids;
  std::int32_t agg_group = 0;
  std::string under_symbol;
  std::string under_security_type;
  std::string market_rule_ids;
  std::string real_expiration_date;
  std::string stock_type;
  double min_size = 0.0;
  double size_increment = 0.0;
  double suggested_size_increment = 0.0;
  // Only for security type "FUND" from server version 179: 7 texts, 3 flags, 7 texts.
  std::array<std::string, 7> fund_texts_a{};
  std::array<bool, 3> fund_flags{};
  std::array<std::string, 7> fund_texts_b{};
  std::vector<TagValue> ineligibility_reasons;  // (id, description)

  bool operator==(const ContractDetails&) const = default;
};

// What the company info takes of a record.
struct ContractNames {
  std::string long_name;
  std::string industry;
  std::string category;

  bool operator==(const ContractNames&) const = default;
};

// RequestContractData (9, version 8) with its fields gated by server version. Fields of c whose gate the
// server version misses are left out (never the case for the stock contract in the offered range).
FieldWriter encode_request_contract_data(int server_version, std::int32_t request_id, const Contract& c);

// Reads one ContractData message from its message id (msg's current position, normally 0) at
// msg.server_version(). Errors: a missing due field, an integer or decimal that does not parse.
Result<ContractDetails> decode_contract_data(FieldReader& msg);
// The same reading and the same errors, keeping only the names: a record's many fields (its lists
// above all) are checked and let go.
Result<ContractNames> decode_contract_names(FieldReader& msg);

}  // namespace vantrel::ibkr
