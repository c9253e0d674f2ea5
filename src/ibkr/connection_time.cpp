#include "ibkr/connection_time.hpp"

#include <array>
#include <optional>
#include <string>

namespace vantrel::ibkr {
namespace {

// before + text + after in one allocation of its exact size: the text may be as long as a frame.
std::string quoting(std::string_view before, std::string_view text, std::string_view after = {}) {
  std::string out;
  out.reserve(before.size() + text.size() + after.size());
  out.append(before).append(text).append(after);
  return out;
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// "yyyymmdd"; the reason when unusable.
std::optional<std::string> date_problem(std::string_view d) {
  if (d.size() != 8 || !all_digits(d)) return "date is not yyyymmdd";
  const int y = number(d.substr(0, 4));
  const int m = number(d.substr(4, 2));
  const int day = number(d.substr(6, 2));
  static constexpr std::array<int, 12> days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return "month out of range";
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int limit = (m == 2 && !leap) ? 28 : days[static_cast<std::size_t>(m - 1)];
  if (day < 1 || day > limit) return "day out of range";
  return std::nullopt;
}

// "hh:mm:ss"; the reason when unusable.
std::optional<std::string> time_problem(std::string_view t) {
  if (t.size() != 8 || t[2] != ':' || t[5] != ':' || !all_digits(t.substr(0, 2)) ||
      !all_digits(t.substr(3, 2)) || !all_digits(t.substr(6, 2))) {
    return "time is not hh:mm:ss";
  }
  if (number(t.substr(0, 2)) > 23 || number(t.substr(3, 2)) > 59 || number(t.substr(6, 2)) > 60) {
    return "time out of range";
  }
  return std::nullopt;
}

// The zones gateways announce in practice. Nothing uses the zone; an unknown one is only reported.
constexpr std::array<std::string_view, 26> KNOWN_ZONES = {"UTC",
                                                          "GMT",
                                                          "EST",
                                                          "EDT",
                                                          "CST",
                                                          "CDT",
                                                          "MST",
                                                          "MDT",
                                                          "PST",
                                                          "PDT",
                                                          "HKT",
                                                          "JST",
                                                          "CET",
                                                          "CEST",
                                                          "BST",
                                                          "US/Eastern",
                                                          "US/Central",
                                                          "US/Mountain",
                                                          "US/Pacific",
                                                          "America/New_York",
                                                          "America/Chicago",
                                                          "America/Los_Angeles",
                                                          "Europe/London",
                                                          "Europe/Zurich",
                                                          "Asia/Hong_Kong",
                                                          "Etc/UTC"};

}  // namespace

void check_connection_time(std::string_view text, const std::function<void(LogLine)>& line) {
  // Date, time and the zone (the rest, blanks included): the text is found only at its first two blanks,
  // however many pieces follow.
  const auto date_end = text.find(' ');
  const auto time_end = date_end == std::string_view::npos ? date_end : text.find(' ', date_end + 1);
  if (time_end == std::string_view::npos) {
    line({spdlog::level::err, quoting("Invalid connection time format: ", text)});
    return;
  }
  const std::string_view zone = text.substr(time_end + 1);
  auto problem = date_problem(text.substr(0, date_end));
  if (!problem) problem = time_problem(text.substr(date_end + 1, time_end - date_end - 1));
  if (problem) {
    line({spdlog::level::warn, quoting("Could not parse connection time from ", text, ": " + *problem)});
  }
  bool known = false;
  for (auto z : KNOWN_ZONES) known = known || z == zone;
  if (!known) {
    line({spdlog::level::err, quoting("Time zone not found for ", zone)});
    line({spdlog::level::warn, "Error setting timezone"});
  }
}

}  // namespace vantrel::ibkr
