#pragma once
// Finding the NULs that end the fields of a body, a word at a time: bodies are mostly short fields.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace vantrel::ibkr {

inline constexpr bool WORD_SCAN = std::endian::native == std::endian::little;

// The 8 bytes at p as one word, the first byte lowest.
inline std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// The high bit of each zero byte of w, and no other bit: no carry crosses a byte, so every flag is
// exact, not only the lowest.
inline std::uint64_t nul_bits(std::uint64_t w) {
  constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((w & lows) + lows) | w | lows);
}

// The byte index within the word of its lowest flag. Precondition: bits != 0.
inline std::size_t first_flag(std::uint64_t bits) { return static_cast<std::size_t>(std::countr_zero(bits) / 8); }

// Where the next NUL stands in s from `from` on, or s.size().
inline std::size_t find_nul(std::string_view s, std::size_t from) {
  std::size_t i = from;
  if constexpr (WORD_SCAN) {
    for (; i + 8 <= s.size(); i += 8) {
      if (const std::uint64_t z = nul_bits(load_word(s.data() + i))) return i + first_flag(z);
    }
  }
  while (i < s.size() && s[i] != '\0') ++i;
  return i;
}

// The number of NULs in s.
inline std::size_t count_nuls(std::string_view s) {
  std::size_t n = 0, i = 0;
  if constexpr (WORD_SCAN) {
    for (; i + 8 <= s.size(); i += 8) {
      // The flags moved to the low bit of each byte and summed into the top byte.
      n += static_cast<std::size_t>(((nul_bits(load_word(s.data() + i)) >> 7) * 0x0101010101010101ULL) >> 56);
    }
  }
  for (; i < s.size(); ++i) n += s[i] == '\0';
  return n;
}

}  // namespace vantrel::ibkr
