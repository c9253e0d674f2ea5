// The page's argument objects: every decoder the commands use, on arbitrary text.
//
// An input that starts with the byte 0x01 is expanded first: three bytes of count (big-endian) and
// then a unit, repeated that many times. So a short input reaches texts far past the fuzzer's length
// limit, such as arrays nested a million deep.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/command_args.hpp"

namespace {

constexpr std::size_t MAX_EXPANDED = 8u << 20;

std::string expand(const std::uint8_t* data, std::size_t size) {
  const std::size_t count = (std::size_t{data[1]} << 16) | (std::size_t{data[2]} << 8) | data[3];
  const std::string_view unit(reinterpret_cast<const char*>(data + 4), size - 4);
  std::string out;
  if (unit.empty()) return out;
  for (std::size_t i = 0; i < count && out.size() + unit.size() <= MAX_EXPANDED; ++i) out += unit;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string expanded;
  std::string_view json(reinterpret_cast<const char*>(data), size);
  if (size >= 4 && data[0] == 0x01) {
    expanded = expand(data, size);
    json = expanded;
  }
  const auto args = vantrel::shell::CommandArgs::parse(json);
  (void)args.text("symbol", "connect");
  (void)args.u64("depth", "connect");
  (void)args.boolean("visible", "set_stats_visible");
  (void)args.boolean("enabled", "set_always_on_top");
  return 0;
}
