/*
 * The connection settings read from the command line, each field starting at its default constant;
 * only symbol has no default and stays empty until set.
 */
#pragma once
// The connection settings read from the command line.
#include <cstdint>
#include <optional>
#include <string>

namespace vantrel {

inline constexpr const char* DEFAULT_HOST = "127.0.0.1";
inline constexpr std::uint16_t DEFAULT_PORT = 30401;
inline constexpr std::int32_t DEFAULT_CLIENT_ID = 1100;
inline constexpr std::int32_t DEFAULT_IBKR_ROWS = 10;
inline constexpr std::uint64_t DEFAULT_DEPTH = 15;

struct Args {
  std::optional<std::string> symbol;
  std::string host = DEFAULT_HOST;
  std::uint16_t port = DEFAULT_PORT;
  std::int32_t client_id = DEFAULT_CLIENT_ID;
  std::int32_t ibkr_rows = DEFAULT_IBKR_ROWS;
  std::uint64_t depth = DEFAULT_DEPTH;

  // The defaulted comparison compares every field in turn, the optional symbol included.
  bool operator==(const Args&) const = default;
};

}  // namespace vantrel
