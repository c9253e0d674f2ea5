#include "ibkr/codec/market_data_codec.hpp"

#include <array>
#include <string>

#include "ibkr/codec/read_field.hpp"
#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/message_ids.hpp"

namespace vantrel::ibkr {
namespace {

constexpr std::int32_t REQUEST_MARKET_DATA_VERSION = 11;

// After the message id: version, request id, tick type.
Result<std::int32_t> read_tick_header(FieldReader& m) {
  std::string version;
  std::int32_t request_id = 0;
  m.skip();  // message id, already known
  VANTREL_READ(version, m.next_string());
  VANTREL_READ(request_id, m.next_int());
  (void)request_id;
  return m.next_int();
}

// An RT Volume tick's event; none for another tick type or a text parse_rt_volume does not take.
Result<std::optional<VolumeEvent>> read_tick_string(FieldReader& m) {
  std::int32_t tick_type = 0;
  std::string value;
  VANTREL_READ(tick_type, read_tick_header(m));
  VANTREL_READ(value, m.next_string());
  if (tick_type != RT_VOLUME_TICK_TYPE) return std::optional<VolumeEvent>();
  return parse_rt_volume(value);
}

// Price and size ticks are read for their errors alone: a malformed one is reported, a good one unused.
Result<void> read_tick_price(FieldReader& m) {
  std::int32_t tick_type = 0, attribute_mask = 0;
  double price = 0.0, size = 0.0;
  VANTREL_READ(tick_type, read_tick_header(m));
  VANTREL_READ(price, m.next_double());
  VANTREL_READ(size, m.next_double());
  VANTREL_READ(attribute_mask, m.next_int());
  (void)tick_type, (void)price, (void)size, (void)attribute_mask;
  return {};
}

Result<void> read_tick_size(FieldReader& m) {
  std::int32_t tick_type = 0;
  double size = 0.0;
  VANTREL_READ(tick_type, read_tick_header(m));
  VANTREL_READ(size, m.next_double());
  (void)tick_type, (void)size;
  return {};
}

ForwardItem<VolumeEvent> skip_unless_error(Result<void> r) {
  if (!r) return std::move(r).error();
  return ForwardSkip{};
}

}  // namespace

FieldWriter encode_request_market_data(int sv, std::int32_t request_id, const Contract& c,
                                          std::string_view generic_ticks, bool snapshot,
                                          bool regulatory_snapshot) {
  FieldWriter m;
  m.push(msg::REQ_MKT_DATA).push(REQUEST_MARKET_DATA_VERSION).push(request_id).push(c.contract_id);
  m.push(c.symbol).push(c.security_type).push(c.last_trade_date_or_contract_month).push_double(c.strike);
  m.push(c.right).push(c.multiplier).push(c.exchange).push(c.primary_exchange).push(c.currency);
  m.push(c.local_symbol).push(c.trading_class);
  m.push(false);  // no delta-neutral contract
  m.push(generic_ticks).push(snapshot);
  if (sv >= REGULATORY_SNAPSHOT_SERVER_VERSION) m.push(regulatory_snapshot);
  m.push_empty();  // market-data options
  return m;
}

ForwardItem<VolumeEvent> decode_rt_volume_item(FieldReader& m) {
  const auto id = m.message_id();
  if (!id) return Error::not_implemented();
  switch (*id) {
    case msg::TICK_STRING: {
      auto ev = read_tick_string(m);
      if (!ev) return std::move(ev).error();
      if (!*ev) return ForwardSkip{};
      return **ev;
    }
    case msg::TICK_PRICE:
      return skip_unless_error(read_tick_price(m));
    case msg::TICK_SIZE:
      return skip_unless_error(read_tick_size(m));
    case msg::TICK_OPTION_COMPUTATION:
    case msg::TICK_GENERIC:
    case msg::TICK_EFP:
    case msg::TICK_SNAPSHOT_END:
    case msg::TICK_REQ_PARAMS:
      return ForwardSkip{};
    case msg::ERR_MSG: {
      // Read for its errors alone: the reader has logged it, and this request takes no notices.
      auto e = decode_error_message(m);
      if (!e) return std::move(e).error();
      return ForwardSkip{};
    }
    default:
      return Error::not_implemented();
  }
}

std::optional<VolumeEvent> parse_rt_volume(std::string_view text) {
  // Only parts 4 and 5 matter; the text is walked once.
  std::array<std::string_view, 5> parts{};
  std::size_t n = 0, start = 0;
  for (;;) {
    const auto cut = text.find(';', start);
    const auto end = cut == std::string_view::npos ? text.size() : cut;
    parts[n++] = text.substr(start, end - start);
    if (n == parts.size() || cut == std::string_view::npos) break;
    start = cut + 1;
  }
  if (n < 5) return std::nullopt;
  const auto total = parse_float(parts[3]);
  if (!total) return std::nullopt;
  const auto vwap = parse_float(parts[4]);
  if (!vwap) return std::nullopt;
  return VolumeEvent{*total, *vwap};
}

}  // namespace vantrel::ibkr
