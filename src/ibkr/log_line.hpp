#pragma once
// A line decided by pure code and written later by the coroutine that owns the socket, so the rules
// stay testable without a logger.
#include <string>

#include <spdlog/common.h>

namespace vantrel::ibkr {

struct LogLine {
  spdlog::level::level_enum level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

}  // namespace vantrel::ibkr
