/*
 * Builds the tick-by-tick request and cancel messages and decodes the messages routed to a
 * tick-by-tick subscription into trades or errors. The request is checked against the server
 * version before anything is encoded, and the number-of-ticks and ignore-size fields are written
 * only where their gate passes. decode_trade_item sends TickByTick messages through read_trade,
 * which reads the fields in wire order, validates tick type and time, then converts the time to a
 * UTC time of day and the decimal size to an integer.
 */
#include "ibkr/codec/trades_codec.hpp"

#include <fmt/format.h>

#include "ibkr/codec/read_field.hpp"
#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/message_ids.hpp"

namespace vantrel::ibkr {
namespace {

// The trade time: its own texts for an empty or missing field, the integer reader's otherwise, and an
// error outside the dates the time of day can stand for.
Result<std::int64_t> read_time(FieldReader& m) {
  // Checked before next_long so an absent or empty time gets its own message rather than the
  // integer reader's.
  if (m.position() >= m.size()) return err(Error::simple("expected datetime and found end of message"));
  if (m.field(m.position()).empty()) {
    // The empty field is consumed so the position still moves past it.
    m.skip();
    return err(Error::simple("expected timestamp and found empty string"));
  }
  auto t = m.next_long();
  if (!t) return t;
  // Keeps utc_time_of_day to times with a calendar date; for example 253402300800, one second past
  // the maximum, is rejected.
  if (*t < TRADE_TIME_MIN || *t > TRADE_TIME_MAX)
    return err(Error::simple(fmt::format("timestamp out of range: {}", *t)));
  return t;
}

Result<TradeEvent> read_trade(FieldReader& m) {
  std::int32_t request_id = 0, tick_type = 0, mask = 0;
  std::int64_t time = 0;
  double size = 0.0;
  std::string special;
  TradeEvent ev;
  m.skip();  // message id, already known
  VANTREL_READ(request_id, m.next_int());
  VANTREL_READ(tick_type, m.next_int());
  // Any other tick type is an error before any later field is read.
  if (tick_type != 1 && tick_type != 2)
    return err(Error::simple(fmt::format("Unexpected tick_type: {}", tick_type)));
  VANTREL_READ(time, read_time(m));
  VANTREL_READ(ev.price, m.next_double());
  VANTREL_READ(size, m.next_double());
  VANTREL_READ(mask, m.next_int());
  VANTREL_READ(ev.exchange, m.next_string());
  // The special-conditions text must be present but is not kept.
  VANTREL_READ(special, m.next_string());
  (void)request_id;
  (void)mask;
  // For example 90061 seconds gives "01:01:01".
  ev.time = utc_time_of_day(time);
  ev.size = size_from_double(size);
  return ev;
}

}  // namespace

Result<void> check_request_tick_by_tick(int sv, std::int32_t number_of_ticks, bool ignore_size) {
  if (sv < TICK_BY_TICK_SERVER_VERSION)
    return err(Error::server_version(TICK_BY_TICK_SERVER_VERSION, sv, "tick-by-tick data"));
  // A zero count with ignore_size false passes at any version the first gate allows; setting
  // either needs the later version.
  if ((number_of_ticks != 0 || ignore_size) && sv < TICK_BY_TICK_IGNORE_SIZE_SERVER_VERSION)
    return err(Error::server_version(TICK_BY_TICK_IGNORE_SIZE_SERVER_VERSION, sv,
                                     "tick-by-tick ignore size parameter"));
  return {};
}

Result<FieldWriter> encode_request_tick_by_tick(int sv, std::int32_t request_id, const Contract& c,
                                                   std::string_view tick_type, std::int32_t number_of_ticks,
                                                   bool ignore_size) {
  if (auto ok = check_request_tick_by_tick(sv, number_of_ticks, ignore_size); !ok) return err(ok.error());
  FieldWriter m;
  m.push(msg::REQ_TICK_BY_TICK_DATA)
      .push(request_id)
      .push(c.contract_id)
      .push(c.symbol)
      .push(c.security_type);
  m.push(c.last_trade_date_or_contract_month).push_double(c.strike).push(c.right).push(c.multiplier);
  m.push(c.exchange).push(c.primary_exchange).push(c.currency).push(c.local_symbol).push(c.trading_class);
  m.push(tick_type);
  // Below the gate both fields are left out, which the check allows only when they are 0 and
  // false.
  if (sv >= TICK_BY_TICK_IGNORE_SIZE_SERVER_VERSION) m.push(number_of_ticks).push(ignore_size);
  return m;
}

FieldWriter encode_cancel_tick_by_tick(std::int32_t request_id) {
  FieldWriter m;
  m.push(msg::CANCEL_TICK_BY_TICK_DATA).push(request_id);
  return m;
}

ForwardItem<TradeEvent> decode_trade_item(FieldReader& m) {
  const auto id = m.message_id();
  // A message whose id cannot be read is skipped.
  if (!id) return ForwardSkip{};
  switch (*id) {
    case msg::TICK_BY_TICK: {
      auto trade = read_trade(m);
      if (!trade) return std::move(trade).error();
      return std::move(*trade);
    }
    case msg::ERR_MSG: {
      auto e = decode_error_message(m);
      if (!e) return std::move(e).error();
      // Every error code becomes a gateway error; this subscription takes no notices.
      return Error::gateway(e->code, std::move(e->message));
    }
    default:
      return ForwardSkip{};
  }
}

}  // namespace vantrel::ibkr
