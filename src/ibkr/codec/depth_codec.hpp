#pragma once
// Pure encoders of the market-depth request and cancel and the decoder of the messages routed to it.
// Coroutine-free: also compiled into the fuzz build.
#include <cstdint>

#include "common/market_events.hpp"
#include "ibkr/codec/contract_codec.hpp"
#include "ibkr/codec/conversions.hpp"
#include "ibkr/codec/forward_item.hpp"
#include "ibkr/error.hpp"
#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {

// The two checks, in order: SMART depth needs 146, a non-empty primary exchange needs 149.
Result<void> check_request_market_depth(int server_version, const Contract& c, bool smart_depth);
// RequestMarketDepth (10, version 5); runs the checks first.
Result<FieldWriter> encode_request_market_depth(int server_version, std::int32_t request_id,
                                                   const Contract& c, std::int32_t rows, bool smart_depth);
// CancelMarketDepth (11, version 1); the SMART-depth field from server version 146.
FieldWriter encode_cancel_market_depth(int server_version, std::int32_t request_id, bool smart_depth);

// One message routed to the depth request, read from its message id: MarketDepth / MarketDepthL2 give a
// row, an error message a notice (its text only, for a code is_depth_notice_code takes) or an error
// ("[{}] {}"), a malformed message the reader's error, any other kind a skip.
ForwardItem<DepthEvent> decode_depth_item(FieldReader& msg);

}  // namespace vantrel::ibkr
