#include "ibkr/connection_time.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

namespace vantrel::ibkr {
namespace {

std::vector<std::string_view> split_at_blanks(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto blank = text.find(' ', start);
    if (blank == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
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

std::vector<LogLine> check_connection_time(std::string_view text) {
  std::vector<LogLine> lines;
  const auto pieces = split_at_blanks(text);
  if (pieces.size() < 3) {
    lines.push_back({spdlog::level::err, fmt::format("Invalid connection time format: {}", text)});
    return lines;
  }
  const auto zone_start = pieces[0].size() + 1 + pieces[1].size() + 1;
  const std::string_view zone = text.substr(zone_start);
  auto problem = date_problem(pieces[0]);
  if (!problem) problem = time_problem(pieces[1]);
  if (problem) {
    lines.push_back(
        {spdlog::level::warn, fmt::format("Could not parse connection time from {}: {}", text, *problem)});
  }
  bool known = false;
  for (auto z : KNOWN_ZONES) known = known || z == zone;
  if (!known) {
    lines.push_back({spdlog::level::err, fmt::format("Time zone not found for {}", zone)});
    lines.push_back({spdlog::level::warn, "Error setting timezone"});
  }
  return lines;
}

}  // namespace vantrel::ibkr
