// The typed field readers and the error message at both layouts, on arbitrary bodies.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/field_reader.hpp"

using vantrel::ibkr::FieldReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int server_version = data[0] % 2 ? 193 : 194;
  const std::uint8_t program = data[1];
  std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
  auto fields = vantrel::ibkr::split_body(body);

  FieldReader as_error(fields, server_version);
  (void)vantrel::ibkr::decode_error_message(as_error);

  // Read every field with a reader chosen from the program byte; reading past the end must be an error.
  FieldReader msg(std::move(fields), server_version);
  for (std::size_t i = 0; i <= msg.size(); ++i) {
    switch ((program >> (i % 4 * 2)) & 3) {
      case 0: (void)msg.next_int(); break;
      case 1: (void)msg.next_long(); break;
      case 2: (void)msg.next_double(); break;
      default: (void)msg.next_bool(); break;
    }
  }
  (void)msg.next_string();
  (void)vantrel::ibkr::parse_float(body);
  (void)vantrel::ibkr::parse_int32(body);
  (void)vantrel::ibkr::parse_int64(body);
  return 0;
}
