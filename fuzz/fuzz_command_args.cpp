// The page's argument objects: every decoder the commands use, on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "exercise_args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view json(reinterpret_cast<const char*>(data), size);
  exercise_command_args(json);
  return 0;
}
