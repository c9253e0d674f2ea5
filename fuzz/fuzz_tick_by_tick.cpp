// Trade item decoding (TickByTick, error messages), the time of day and the tick-by-tick encoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <variant>

#include "ibkr/codec/trades_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int server_version = 100 + data[0] % 101;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  vantrel::ibkr::FieldReader msg(vantrel::ibkr::split_body(body), server_version);
  // decode_trade_item yields a variant, and only its TradeEvent alternative is checked: its time
  // must be eight characters long whatever the body held.
  auto item = vantrel::ibkr::decode_trade_item(msg);
  if (const auto* trade = std::get_if<vantrel::TradeEvent>(&item); trade && trade->time.size() != 8)
    std::abort();
  (void)vantrel::ibkr::encode_request_tick_by_tick(server_version, 9000,
                                                   vantrel::ibkr::stock_contract("AAPL"),
                                                   vantrel::ibkr::TRADE_TICK_TYPE, data[0] & 1, data[0] & 2);
  // With enough body bytes, memcpy copies the timestamp since the body is unaligned. Any value,
  // negative or extreme, must still yield an eight-character time of day.
  if (body.size() >= sizeof(std::int64_t)) {
    std::int64_t t;
    std::memcpy(&t, body.data(), sizeof t);
    if (vantrel::ibkr::utc_time_of_day(t).size() != 8) std::abort();
  }
  return 0;
}
