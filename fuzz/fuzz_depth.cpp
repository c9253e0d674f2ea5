// Depth item decoding (MarketDepth, MarketDepthL2, error messages) and the depth request encoders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "ibkr/codec/depth_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte gives server versions 100 to 200, so byte 250 gives 100 + 48 = 148; the same
  // byte's two low bits set the encoders' flags.
  const int server_version = 100 + data[0] % 101;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  vantrel::ibkr::FieldReader msg(vantrel::ibkr::split_body(body), server_version);
  (void)vantrel::ibkr::decode_depth_item(msg);
  auto contract = vantrel::ibkr::stock_contract("AAPL");
  // At most the body's first eight bytes become the primary exchange, so the encoder sees
  // arbitrary text there.
  contract.primary_exchange = std::string(body.substr(0, 8));
  (void)vantrel::ibkr::encode_request_market_depth(server_version, 9000, contract,
                                                   static_cast<std::int32_t>(size), data[0] & 1);
  (void)vantrel::ibkr::encode_cancel_market_depth(server_version, 9000, data[0] & 2);
  if (body.size() >= sizeof(double)) {
    double x;
    // memcpy is used rather than a cast because the body has no alignment for a double.
    std::memcpy(&x, body.data(), sizeof x);
    (void)vantrel::ibkr::size_from_double(x);
  }
  return 0;
}
