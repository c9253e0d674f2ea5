// Market-data message decoding, the RT Volume text and the market-data request encoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ibkr/codec/market_data_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // Versions run from 100 to 200: 100 plus the first byte mod 101.
  const int server_version = 100 + data[0] % 101;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The same body reaches the item decoder split into fields and parse_rt_volume as one raw text.
  // The encoder below has fixed arguments, so only the server version changes what it writes.
  vantrel::ibkr::FieldReader msg(vantrel::ibkr::split_body(body), server_version);
  (void)vantrel::ibkr::decode_rt_volume_item(msg);
  (void)vantrel::ibkr::parse_rt_volume(body);
  (void)vantrel::ibkr::encode_request_market_data(server_version, 9000, vantrel::ibkr::stock_contract("AAPL"),
                                                  vantrel::ibkr::RT_VOLUME_GENERIC_TICKS, false, false);
  return 0;
}
