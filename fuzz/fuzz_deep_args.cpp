// The page's argument objects far past libFuzzer's length limit: every input is a count (three bytes,
// big-endian) and a unit, repeated that many times, so a short input reaches texts such as arrays
// nested a million deep. Apart from the fast target over ordinary texts (fuzz_command_args), as
// each of these runs takes milliseconds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "exercise_args.hpp"

namespace {

// Past a million: deep enough to run any thread's stack out, small enough to stay quick.
constexpr std::size_t MAX_EXPANDED = 1u << 20;

std::string expand(const std::uint8_t* data, std::size_t size) {
  const std::size_t count = (std::size_t{data[0]} << 16) | (std::size_t{data[1]} << 8) | data[2];
  const std::string_view unit(reinterpret_cast<const char*>(data + 3), size - 3);
  std::string out;
  if (unit.empty()) return out;
  out.reserve(std::min(MAX_EXPANDED, count * unit.size()));
  for (std::size_t i = 0; i < count && out.size() + unit.size() <= MAX_EXPANDED; ++i) out += unit;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string json = expand(data, size);
  exercise_command_args(json);
  return 0;
}
