#pragma once
// Pure encoder of the market-data request, the decoder of the ticks routed to it and the RT Volume text.
// Coroutine-free: also compiled into the fuzz build.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/market_events.hpp"
#include "ibkr/codec/contract_codec.hpp"
#include "ibkr/error.hpp"
#include "ibkr/wire/request.hpp"
#include "ibkr/wire/response.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {

inline constexpr std::string_view RT_VOLUME_GENERIC_TICKS = "233";
inline constexpr std::int32_t RT_VOLUME_TICK_TYPE = 48;

// RequestMarketData (1, version 11). No server-version check applies.
RequestMessage encode_request_market_data(int server_version, std::int32_t request_id, const Contract& c,
                                          std::string_view generic_ticks, bool snapshot,
                                          bool regulatory_snapshot);

struct TickStringItem {  // TickString (46)
  std::int32_t tick_type = 0;
  std::string value;
  bool operator==(const TickStringItem&) const = default;
};
struct TickPriceItem {  // TickPrice (1)
  std::int32_t tick_type = 0;
  double price = 0.0;
  double size = 0.0;
  std::int32_t attribute_mask = 0;
  bool operator==(const TickPriceItem&) const = default;
};
struct TickSizeItem {  // TickSize (2)
  std::int32_t tick_type = 0;
  double size = 0.0;
  bool operator==(const TickSizeItem&) const = default;
};
// The market-data kinds nobody here reads (option computation 21, generic 45, exchange-for-physical 47,
// snapshot end 57, request parameters 81): only their kind is kept, their body is not decoded.
struct OtherTickItem {
  std::int32_t message_id = 0;
  bool operator==(const OtherTickItem&) const = default;
};
// An error message routed to the request, whatever its code.
struct MarketDataNotice {
  std::int32_t code = 0;
  std::string message;
  bool operator==(const MarketDataNotice&) const = default;
};
using MarketDataItem =
    std::variant<TickStringItem, TickPriceItem, TickSizeItem, OtherTickItem, MarketDataNotice, Error>;

// One message routed to the market-data request, read from its message id. Any other kind is the error
// "not implemented"; a malformed message the reader's error.
MarketDataItem decode_market_data_item(ResponseMessage& msg);

// Total volume (4th ";"-part) and VWAP (5th) of an RT Volume text; none with fewer than 5 parts or when
// either part is no number (empty, blanks, other characters). nan and inf are numbers here.
std::optional<VolumeEvent> parse_rt_volume(std::string_view text);

}  // namespace vantrel::ibkr
