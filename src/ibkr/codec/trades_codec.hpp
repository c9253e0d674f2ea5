#pragma once
// Pure encoders of the tick-by-tick request and cancel and the decoder of the messages routed to it.
// Coroutine-free: also compiled into the fuzz build.
#include <cstdint>
#include <string_view>

#include "common/market_events.hpp"
#include "ibkr/codec/contract_codec.hpp"
#include "ibkr/codec/conversions.hpp"
#include "ibkr/codec/forward_item.hpp"
#include "ibkr/error.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {

inline constexpr std::string_view TRADE_TICK_TYPE = "AllLast";

// Needs 137; a non-zero number of ticks or ignore size on also needs 140.
Result<void> check_request_tick_by_tick(int server_version, std::int32_t number_of_ticks, bool ignore_size);
// RequestTickByTickData (97, no version field); runs the check first.
Result<FieldWriter> encode_request_tick_by_tick(int server_version, std::int32_t request_id,
                                                   const Contract& c, std::string_view tick_type,
                                                   std::int32_t number_of_ticks, bool ignore_size);
// CancelTickByTickData (98): message id and request id.
FieldWriter encode_cancel_tick_by_tick(std::int32_t request_id);

// One message routed to the tick-by-tick request, read from its message id: a trade (tick type 1 or 2)
// gives a TradeEvent (time as HH:MM:SS UTC, size by size_from_double), another tick type, an error
// message ("[{}] {}", every code: no notices here) or a malformed message an Error, any other kind a skip.
ForwardItem<TradeEvent> decode_trade_item(FieldReader& msg);

}  // namespace vantrel::ibkr
