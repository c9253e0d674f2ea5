#include "ibkr/codec/conversions.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace vantrel::ibkr {

std::int64_t size_from_double(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exact as a double; every double below it truncates into range.
  constexpr double two63 = 9223372036854775808.0;
  if (x >= two63) return std::numeric_limits<std::int64_t>::max();
  if (x < -two63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::string utc_time_of_day(std::int64_t seconds) {
  constexpr std::int64_t day = 86400;
  std::int64_t s = seconds % day;  // no overflow for any int64
  if (s < 0) s += day;
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}

}  // namespace vantrel::ibkr
