#pragma once
// Server side of the gateway protocol: the messages a gateway sends, framed like client messages.
// Every builder returns a FieldWriter; call frame() for the bytes on the wire.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ibkr/wire/field_writer.hpp"

namespace vantrel::gateway_proto {

using ibkr::FieldWriter;

inline constexpr std::string_view DEFAULT_CONNECTION_TIME = "20260302 14:05:09 UTC";
inline constexpr int DEFAULT_SERVER_VERSION = 187;

// Handshake reply: server version, connection time.
FieldWriter handshake_reply(int server_version,
                               std::string_view connection_time = DEFAULT_CONNECTION_TIME);
// "9", "1", order id.
FieldWriter next_valid_id(std::int32_t order_id);
// "15", "1", accounts.
FieldWriter managed_accounts(std::string_view accounts);
// What a gateway sends once the start-API message is in: `prelude`, then (when `ids`) the managed accounts
// "DU1234567" and the next valid id 1, which end the client's set-up.
std::vector<FieldWriter> setup_messages(std::vector<FieldWriter> prelude = {}, bool ids = true);
// Error message at the layout of the server version: below 194 "4", "2", id, code, text; from 194
// "4", id, code, text, "" and, when given, the time in ms.
FieldWriter error_message(int server_version, std::int32_t request_id, std::int32_t code,
                             std::string_view text, std::optional<std::int64_t> time_ms = std::nullopt);

// One contract-details record with every field the gateway may send; defaults describe a plausible stock.
struct ContractDataRecord {
  std::string symbol = "AAPL";
  std::string sec_type = "STK";
  std::string last_trade_date_or_contract_month;
  std::string last_trade_date;
  double strike = 0.0;
  std::string right;
  std::string exchange = "SMART";
  std::string currency = "USD";
  std::string local_symbol = "AAPL";
  std::string market_name = "NMS";
  std::string trading_class = "NMS";
  std::int32_t contract_id = 265598;
  double min_tick = 0.01;
  std::int32_t md_size_multiplier = 1;
  std::string multiplier;
  std::string order_types = "ACTIVETIM,AD,ADJUST,ALERT,ALGO,LMT,MKT,STP";
  std::string valid_exchanges = "SMART,AMEX,NYSE,ARCA,BATS,ISLAND";
  std::int32_t price_magnifier = 1;
  std::int32_t under_contract_id = 0;
  std::string long_name = "APPLE INC";
  std::string primary_exchange = "NASDAQ";
  std::string contract_month;
  std::string industry = "Technology";
  std::string category = "Computers";
  std::string subcategory = "Computers";
  std::string time_zone_id = "US/Eastern";
  std::string trading_hours = "20260302:0400-20260302:2000";
  std::string liquid_hours = "20260302:0930-20260302:1600";
  std::string ev_rule;
  double ev_multiplier = 0.0;
  std::vector<std::pair<std::string, std::string>> sec_ids = {{"ISIN", "US0378331005"}};
  std::int32_t agg_group = 1;
  std::string under_symbol;
  std::string under_sec_type;
  std::string market_rule_ids = "26,26,26";
  std::string real_expiration_date;
  std::string stock_type = "COMMON";
  double decimal_163 = 0.0001;  // the one decimal sent at server version 163 only
  double min_size = 0.0001;
  double size_increment = 0.0001;
  double suggested_size_increment = 100.0;
  // Sent only for security type "FUND" from server version 179.
  std::array<std::string, 7> fund_texts_a{};
  std::array<bool, 3> fund_flags{};
  std::array<std::string, 7> fund_texts_b{};
  std::vector<std::pair<std::string, std::string>> ineligibility_reasons;
};

// ContractData (10) at a server version. Below 164 the record version goes first (record_version) and gates
// the later fields; from 164 the record version is 8 and not sent.
FieldWriter contract_data(int server_version, std::int32_t request_id, const ContractDataRecord& record,
                             int record_version = 8);
// "52", "1", request id.
FieldWriter contract_data_end(std::int32_t request_id);

// MarketDepth (12): "12", "1", id, position, operation, side, price, size.
FieldWriter market_depth(std::int32_t request_id, std::int32_t position, std::int32_t operation,
                            std::int32_t side, double price, double size);
// MarketDepthL2 (13): "13", "1", id, position, market maker, operation, side, price, size and, from server
// version 146, the SMART-depth flag.
FieldWriter market_depth_l2(int server_version, std::int32_t request_id, std::int32_t position,
                               std::string_view market_maker, std::int32_t operation, std::int32_t side,
                               double price, double size, bool smart_depth = true);

// TickByTick (99), a trade (tick type 1 Last, 2 AllLast): "99", id, tick type, time (s), price, size,
// attribute mask, exchange, special conditions.
FieldWriter tick_by_tick_trade(std::int32_t request_id, std::int32_t tick_type, std::int64_t time,
                                  double price, double size, std::int32_t attribute_mask,
                                  std::string_view exchange, std::string_view special_conditions);
// TickString (46): "46", "6", id, tick type, value.
FieldWriter tick_string(std::int32_t request_id, std::int32_t tick_type, std::string_view value);
// TickPrice (1): "1", "6", id, tick type, price, size, attribute mask.
FieldWriter tick_price(std::int32_t request_id, std::int32_t tick_type, double price, double size,
                          std::int32_t attribute_mask = 0);
// TickSize (2): "2", "6", id, tick type, size.
FieldWriter tick_size(std::int32_t request_id, std::int32_t tick_type, double size);

// "price;size;time_ms;total;vwap;single_mm" as an RT Volume tick carries it.
std::string rt_volume_text(double price, double size, std::int64_t time_ms, double total_volume, double vwap,
                           bool single_market_maker = false);

// Fault helpers for tests: a copy with one field replaced, or cut to its first n fields.
FieldWriter with_field(const FieldWriter& m, std::size_t index, std::string value);
FieldWriter truncated(const FieldWriter& m, std::size_t n);
FieldWriter from_fields(const std::vector<std::string>& fields);

}  // namespace vantrel::gateway_proto
