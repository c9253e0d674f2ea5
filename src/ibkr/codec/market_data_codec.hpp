#pragma once
// Pure encoder of the market-data request, the decoder of the ticks routed to it and the RT Volume text.
// Coroutine-free: also compiled into the fuzz build.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/market_events.hpp"
#include "ibkr/codec/contract_codec.hpp"
#include "ibkr/codec/forward_item.hpp"
#include "ibkr/error.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {

inline constexpr std::string_view RT_VOLUME_GENERIC_TICKS = "233";
inline constexpr std::int32_t RT_VOLUME_TICK_TYPE = 48;

// RequestMarketData (1, version 11). No server-version check applies.
FieldWriter encode_request_market_data(int server_version, std::int32_t request_id, const Contract& c,
                                          std::string_view generic_ticks, bool snapshot,
                                          bool regulatory_snapshot);

// One message routed to the market-data request, read from its message id: an RT Volume string tick whose
// text parse_rt_volume takes gives a VolumeEvent; other string ticks, price and size ticks, the other
// market-data kinds (option computation 21, generic 45, exchange-for-physical 47, snapshot end 57,
// request parameters 81, whose bodies are not read) and error messages of any code are skipped without
// a line. Any other kind is the error "not implemented"; a malformed message the reader's error.
ForwardItem<VolumeEvent> decode_rt_volume_item(FieldReader& msg);

// Total volume (4th ";"-part) and VWAP (5th) of an RT Volume text; none with fewer than 5 parts or when
// either part is no number (empty, blanks, other characters). nan and inf are numbers here.
std::optional<VolumeEvent> parse_rt_volume(std::string_view text);

}  // namespace vantrel::ibkr
