// The page's argument objects: every decoder the commands use, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/command_args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  const auto args = vantrel::shell::CommandArgs::parse(json);
  (void)args.text("symbol", "connect");
  (void)args.u64("depth", "connect");
  (void)args.boolean("visible", "set_stats_visible");
  (void)args.boolean("enabled", "set_always_on_top");
  return 0;
}
