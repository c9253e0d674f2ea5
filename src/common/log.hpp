#pragma once
// The program's log targets. Lines go to standard output in one fixed form; see log.cpp.
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace vantrel::log {

inline constexpr std::string_view IBKR_TARGET = "vantrel::ibkr";
inline constexpr std::string_view GUI_TARGET = "vantrel_gui";

// Builds the process-wide logging: standard output, threshold INFO, colours on request.
// Fails with "Unable to install global subscriber" when called a second time.
bool install(bool colour);

// The logger of a target. Unknown targets (forwarded platform records) get one on first use.
spdlog::logger& target(std::string_view name);
inline spdlog::logger& ibkr() { return target(IBKR_TARGET); }
inline spdlog::logger& gui() { return target(GUI_TARGET); }

// Points every target at this sink instead (tests capture lines this way). Threshold stays INFO.
void redirect_for_tests(std::shared_ptr<spdlog::sinks::sink> sink);

}  // namespace vantrel::log
