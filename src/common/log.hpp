#pragma once
// The program's log targets. Every line goes to standard output in one fixed form:
//   <UTC time, microseconds>Z <level padded to 5> <target>: <message>\n
// Threshold INFO, fixed: nothing below INFO is ever written, whatever a caller sets.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/spdlog.h>

namespace vantrel::log {

inline constexpr std::string_view IBKR_TARGET = "vantrel::ibkr";
// The gateway client's own lines (routing, set-up, connection time, the connection's end).
inline constexpr std::string_view IBKR_CLIENT_TARGET = "vantrel::ibkr::client";
inline constexpr std::string_view GUI_TARGET = "vantrel_gui";

// Builds the process-wide logging once: standard output, threshold INFO, ANSI colour on the level
// when `colour` is true. Returns false on a second call; the caller treats that as the fatal
// "Unable to install global subscriber". Lines logged before this are written plain.
bool install(bool colour);

// The logger of a target. Unknown targets (forwarded platform records) get one on first use; the
// reference stays valid for the life of the process. Use fmt placeholders:
//   log::target("my_target").warn("lost {} rows", n);
spdlog::logger& target(std::string_view name);
inline spdlog::logger& ibkr() { return target(IBKR_TARGET); }
inline spdlog::logger& ibkr_client() { return target(IBKR_CLIENT_TARGET); }
inline spdlog::logger& gui() { return target(GUI_TARGET); }

// Entry point for records of other logging facades (GLib, GTK, WebKit): writes `message` verbatim
// (braces are not placeholders) under the record's own target and level, e.g.
//   log::forward(log_domain ? log_domain : "glib", spdlog::level::warn, text);
// Records below INFO are dropped like every other record.
void forward(std::string_view target_name, spdlog::level::level_enum level, std::string_view message);

// Points every target, existing and future, at `sink` instead of standard output and returns the
// sink that was in use; pass that back (or nullptr for standard output) to undo. The sink is given
// the line formatter (colour off) and still receives only records at INFO and above.
std::shared_ptr<spdlog::sinks::sink> redirect_for_tests(std::shared_ptr<spdlog::sinks::sink> sink);

// "2026-03-02T14:05:09.123456Z"; a year above 9999 gets a leading "+", one before year 0 a "-".
std::string format_utc_timestamp(std::chrono::sys_time<std::chrono::microseconds> time);

// Writes one record as a complete line in the form above. Colour wraps only the level text. Control
// characters in the message (C0, DEL, C1) are written as \n, \r, \t, \x1b or \u0085, so one record stays
// one line; a message without them is written byte for byte.
class LineFormatter final : public spdlog::formatter {
 public:
  explicit LineFormatter(bool colour) : colour_(colour) {}
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool colour_;
};

}  // namespace vantrel::log
