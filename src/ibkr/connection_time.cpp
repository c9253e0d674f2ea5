#include "ibkr/connection_time.hpp"

#include <array>
#include <optional>
#include <string>

namespace vantrel::ibkr {
namespace {

constexpr std::string_view INVALID_PREFIX = "Invalid connection time format: ";
constexpr std::string_view PARSE_PREFIX = "Could not parse connection time from ";
constexpr std::string_view ZONE_PREFIX = "Time zone not found for ";
// What a line adds to the text at most (the parse prefix, ": " and the longest reason), so that no line
// needs a second copy of it.
constexpr std::size_t LINE_ROOM = 64;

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

void check_connection_time(std::string text, const std::function<void(const LogLine&)>& line) {
  // Date, time and the zone (the rest, blanks included): the text is looked at only up to its first two
  // blanks, however many pieces follow.
  const std::string_view all = text;
  const auto date_end = all.find(' ');
  const auto time_end = date_end == std::string_view::npos ? date_end : all.find(' ', date_end + 1);
  // Each line is made in the text's own storage, the one before it turned into it in place.
  LogLine out;
  const auto put = [&](spdlog::level::level_enum level) {
    out.level = level;
    out.text = std::move(text);
    line(out);
    text = std::move(out.text);
  };
  if (time_end == std::string_view::npos) {
    text.reserve(text.size() + LINE_ROOM);
    text.insert(0, INVALID_PREFIX);
    put(spdlog::level::err);
    return;
  }
  auto problem = date_problem(all.substr(0, date_end));
  if (!problem) problem = time_problem(all.substr(date_end + 1, time_end - date_end - 1));
  bool known = false;
  for (auto z : KNOWN_ZONES) known = known || z == all.substr(time_end + 1);
  if (!problem && known) return;
  text.reserve(text.size() + LINE_ROOM);
  std::size_t zone_start = time_end + 1;  // in text as it is now
  if (problem) {
    text.insert(0, PARSE_PREFIX);
    const std::size_t quoted = text.size();
    text.append(": ").append(*problem);
    put(spdlog::level::warn);
    text.resize(quoted);
    zone_start += PARSE_PREFIX.size();
  }
  if (!known) {
    text.replace(0, zone_start, ZONE_PREFIX);
    put(spdlog::level::err);
    out.text = "Error setting timezone";
    out.level = spdlog::level::warn;
    line(out);
  }
}

}  // namespace vantrel::ibkr
