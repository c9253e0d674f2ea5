#pragma once
// The JSON records the shell sends to the page, and the event names they travel under.
// Every record is compact, lists every member in a fixed order, writes non-finite floats and absent
// optionals as null and never fails to serialise.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "book/price_levels.hpp"
#include "common/market_events.hpp"
#include "common/result.hpp"
#include "shell/host_api.hpp"

namespace vantrel::shell {

inline constexpr std::string_view DEPTH_UPDATE_EVENT = "depth-update";
inline constexpr std::string_view TRADE_UPDATE_EVENT = "trade-update";
inline constexpr std::string_view COMPANY_INFO_EVENT = "company-info";
inline constexpr std::string_view CONNECTION_STATUS_EVENT = "connection-status";

struct DepthUpdatePayload {
  std::vector<book::AggregatedLevel> bids;  // best (highest) first
  std::vector<book::AggregatedLevel> asks;  // best (lowest) first
  std::optional<double> spread;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::uint64_t update_count = 0;
  double pressure = 0.0;
  std::optional<double> pressure_z;
  double cumulative_delta = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;
  double total_volume = 0.0;
  double vwap = 0.0;
};

struct TradeUpdatePayload {
  std::string time;  // HH:MM:SS, UTC
  double price = 0.0;
  std::int64_t size = 0;
  std::string exchange;
};

struct ConnectionStatusPayload {
  bool connected = false;
  std::optional<std::string> symbol;
  std::int32_t ibkr_rows = 0;
};

// The answer of get_state.
struct StatePayload {
  std::optional<std::string> symbol;
  bool connected = false;
  std::uint64_t depth = 0;
  std::int32_t ibkr_rows = 0;
  std::optional<CompanyInfoPayload> company_info;
  bool stats_visible = true;
  bool always_on_top = false;
};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Shared writers, so that a form is the same in every record that holds it.
// The "symbol" member: the string, or null when absent.
void write_symbol_field(JsonWriter& w, const std::optional<std::string>& symbol);
// A CompanyInfoPayload object (the value only, no member name).
void serialize_company_info(JsonWriter& w, const CompanyInfoPayload& info);
// A member `name` holding the levels as an array of AggregatedLevel objects.
void write_levels_field(JsonWriter& w, std::string_view name, std::span<const book::AggregatedLevel> levels);

std::string to_json(const DepthUpdatePayload& p);
std::string to_json(const TradeUpdatePayload& p);
std::string to_json(const ConnectionStatusPayload& p);
std::string to_json(const StatePayload& p);
std::string to_json(const CompanyInfoPayload& p);

// Emits "connection-status" with the record (written at the call); the awaited result is the emit's,
// for the caller to ignore.
[[nodiscard]] boost::asio::awaitable<Status> emit_connection_status(AppHandle& app,
                                                                    ConnectionStatusPayload payload);

}  // namespace vantrel::shell
