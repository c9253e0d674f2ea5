// ContractData decoding (whole, and the names alone) and the contract-details request encoder at any
// offered server version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ibkr/codec/contract_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int server_version = 100 + data[0] % 101;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  vantrel::ibkr::FieldReader msg(vantrel::ibkr::split_body(body), server_version);
  vantrel::ibkr::FieldReader names_only = msg;
  const auto whole = vantrel::ibkr::decode_contract_data(msg);
  if (msg.position() > msg.size()) std::abort();  // the reader never moves past the end
  // The names alone: the same outcome and the same fields read as the whole record.
  const auto names = vantrel::ibkr::decode_contract_names(names_only);
  if (names.ok() != whole.ok() || names_only.position() != msg.position()) std::abort();
  if (whole.ok() && (names->long_name != whole->long_name || names->industry != whole->industry ||
                     names->category != whole->category))
    std::abort();
  if (!whole.ok() && names.error().display() != whole.error().display()) std::abort();
  (void)vantrel::ibkr::encode_request_contract_data(server_version, 9000,
                                                    vantrel::ibkr::stock_contract(std::string(body)));
  return 0;
}
