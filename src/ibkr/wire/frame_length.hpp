#pragma once
// The 4-byte big-endian length that goes before every frame body, both ways.
#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel::ibkr {

inline constexpr std::size_t FRAME_LENGTH_SIZE = 4;

inline std::array<char, FRAME_LENGTH_SIZE> encode_frame_length(std::uint32_t n) {
  return {static_cast<char>((n >> 24) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
          static_cast<char>((n >> 8) & 0xFF), static_cast<char>(n & 0xFF)};
}

// p points at FRAME_LENGTH_SIZE readable bytes.
inline std::size_t decode_frame_length(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) | (std::size_t{u[2]} << 8) | std::size_t{u[3]};
}

}  // namespace vantrel::ibkr
