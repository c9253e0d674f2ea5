#pragma once
// What the brokerage session hands to the rest of the program.
#include <cstddef>
#include <cstdint>
#include <string>

namespace vantrel {

enum class Side : std::uint8_t { Bid = 0, Ask = 1 };
enum class DepthOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 2 };

// One depth row change.
struct DepthEvent {
  std::string market_maker;  // empty for level-one rows
  double price = 0.0;
  std::int64_t size = 0;
  std::int32_t position = 0;
  Side side = Side::Bid;
  DepthOperation operation = DepthOperation::Insert;

  bool operator==(const DepthEvent&) const = default;
};

// One trade; time is HH:MM:SS in UTC.
struct TradeEvent {
  std::string time;
  std::string exchange;
  double price = 0.0;
  std::int64_t size = 0;

  bool operator==(const TradeEvent&) const = default;
};

// One RT Volume reading.
struct VolumeEvent {
  double total_volume = 0.0;
  double vwap = 0.0;

  bool operator==(const VolumeEvent&) const = default;
};

// What an event holds, as the bounds between the gateway and the page count it: the record and its
// texts (the gateway sets their length, up to a whole frame).
inline std::size_t held_bytes(const DepthEvent& e) { return sizeof e + e.market_maker.size(); }
inline std::size_t held_bytes(const TradeEvent& e) { return sizeof e + e.time.size() + e.exchange.size(); }
inline std::size_t held_bytes(const VolumeEvent& e) { return sizeof e; }

// The company behind the symbol, from the first contract-details record.
struct CompanyInfoPayload {
  std::string long_name;
  std::string industry;
  std::string category;

  bool operator==(const CompanyInfoPayload&) const = default;
};

}  // namespace vantrel
