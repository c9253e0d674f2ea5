/*
 * Builds the market-depth request and cancel messages and turns each message routed to a depth
 * subscription into a forward item. encode_request_market_depth runs check_request_market_depth
 * before writing anything, so a SMART-depth flag or primary exchange the server cannot take fails
 * instead of being dropped. The other gated fields are added or left out by server version.
 * decode_depth_item dispatches on the message id: both depth kinds go through read_row, which
 * reads fields strictly in wire order, and error messages become notices or gateway errors.
 */
#include "ibkr/codec/depth_codec.hpp"

#include "ibkr/codec/read_field.hpp"
#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/notice_codes.hpp"

namespace vantrel::ibkr {
namespace {

// Written as the field right after the message id, the same at every server version.
constexpr std::int32_t REQUEST_MARKET_DEPTH_VERSION = 5;
constexpr std::int32_t CANCEL_MARKET_DEPTH_VERSION = 1;

// Only 1 means bid; every other value, including unexpected ones, maps to ask.
Side side_of(std::int32_t v) { return v == 1 ? Side::Bid : Side::Ask; }

// 0 inserts and 2 deletes; 1 and any unknown value update.
DepthOperation operation_of(std::int32_t v) {
  if (v == 0) return DepthOperation::Insert;
  if (v == 2) return DepthOperation::Delete;
  return DepthOperation::Update;
}

// After the message id: version, request id, position, [market maker], operation, side, price, size and,
// for L2 from server version 146, the SMART-depth flag.
Result<DepthEvent> read_row(FieldReader& m, bool level2) {
  DepthEvent ev;
  std::string version;
  std::int32_t request_id = 0, operation = 0, side = 0;
  double size = 0.0;
  m.skip();  // message id, already known
  // Read as text so any version value is accepted; only its presence is required.
  VANTREL_READ(version, m.next_string());
  VANTREL_READ(request_id, m.next_int());
  VANTREL_READ(ev.position, m.next_int());
  // Only MarketDepthL2 carries the market maker; reading it for L1 would shift every later field
  // by one.
  if (level2) VANTREL_READ(ev.market_maker, m.next_string());
  VANTREL_READ(operation, m.next_int());
  VANTREL_READ(side, m.next_int());
  VANTREL_READ(ev.price, m.next_double());
  VANTREL_READ(size, m.next_double());
  // The flag is read so a malformed value is still reported, then dropped.
  if (level2 && m.server_version() >= SMART_DEPTH_SERVER_VERSION) {
    bool smart = false;
    VANTREL_READ(smart, m.next_bool());
    (void)smart;
  }
  (void)request_id;
  ev.operation = operation_of(operation);
  ev.side = side_of(side);
  // Sizes arrive as decimals: 150.7 truncates to 150 and NaN gives 0.
  ev.size = size_from_double(size);
  return ev;
}

}  // namespace

Result<void> check_request_market_depth(int sv, const Contract& c, bool smart_depth) {
  // SMART depth is checked first, so with both gates missed its error is the one returned.
  if (smart_depth && sv < SMART_DEPTH_SERVER_VERSION)
    return err(Error::server_version(SMART_DEPTH_SERVER_VERSION, sv, "SMART depth"));
  if (!c.primary_exchange.empty() && sv < DEPTH_PRIMARY_EXCHANGE_SERVER_VERSION)
    return err(
        Error::server_version(DEPTH_PRIMARY_EXCHANGE_SERVER_VERSION, sv, "market depth primary exchange"));
  return {};
}

Result<FieldWriter> encode_request_market_depth(int sv, std::int32_t request_id, const Contract& c,
                                                   std::int32_t rows, bool smart_depth) {
  if (auto ok = check_request_market_depth(sv, c, smart_depth); !ok) return err(ok.error());
  FieldWriter m;
  m.push(msg::REQ_MKT_DEPTH).push(REQUEST_MARKET_DEPTH_VERSION).push(request_id);
  // Contract id and trading class share one gate; below it both are omitted.
  if (sv >= TRADING_CLASS_SERVER_VERSION) m.push(c.contract_id);
  m.push(c.symbol).push(c.security_type).push(c.last_trade_date_or_contract_month).push_double(c.strike);
  m.push(c.right).push(c.multiplier).push(c.exchange);
  if (sv >= DEPTH_PRIMARY_EXCHANGE_SERVER_VERSION) m.push(c.primary_exchange);
  m.push(c.currency).push(c.local_symbol);
  if (sv >= TRADING_CLASS_SERVER_VERSION) m.push(c.trading_class);
  m.push(rows);
  if (sv >= SMART_DEPTH_SERVER_VERSION) m.push(smart_depth);
  if (sv >= LINKING_SERVER_VERSION) m.push_empty();  // depth options
  return m;
}

FieldWriter encode_cancel_market_depth(int sv, std::int32_t request_id, bool smart_depth) {
  FieldWriter m;
  m.push(msg::CANCEL_MKT_DEPTH).push(CANCEL_MARKET_DEPTH_VERSION).push(request_id);
  if (sv >= SMART_DEPTH_SERVER_VERSION) m.push(smart_depth);
  return m;
}

ForwardItem<DepthEvent> decode_depth_item(FieldReader& m) {
  const auto id = m.message_id();
  // A message whose id cannot be read is skipped, not reported.
  if (!id) return ForwardSkip{};
  switch (*id) {
    case msg::MARKET_DEPTH:
    case msg::MARKET_DEPTH_L2: {
      // The kind decides whether read_row expects the market-maker field.
      auto row = read_row(m, *id == msg::MARKET_DEPTH_L2);
      if (!row) return std::move(row).error();
      return std::move(*row);
    }
    case msg::ERR_MSG: {
      auto e = decode_error_message(m);
      if (!e) return std::move(e).error();
      // Codes is_depth_notice_code accepts become notices with only the text; every other code
      // becomes a gateway error.
      if (is_depth_notice_code(e->code)) return ForwardNotice{std::move(e->message)};
      return Error::gateway(e->code, std::move(e->message));
    }
    default:
      // Kinds not meant for depth pass silently.
      return ForwardSkip{};
  }
}

}  // namespace vantrel::ibkr
