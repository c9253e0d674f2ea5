#pragma once
// Number and time conversions shared by the depth and trade decoders.
#include <cstdint>
#include <string>

namespace vantrel::ibkr {

// Truncation toward zero; NaN gives 0; at or above 2^63 (and +inf) the largest value, below -2^63 (and
// -inf) the smallest.
std::int64_t size_from_double(double x);

// "HH:MM:SS" of the UTC day that the count of seconds since 1970-01-01 00:00:00 UTC falls in; negative
// counts go back from that midnight (-5 gives "23:59:55"). Defined for every value; the trade decoder
// limits the accepted range (TRADE_TIME_MIN/MAX).
std::string utc_time_of_day(std::int64_t seconds_since_epoch);

// The trade times that still name a calendar date and time: 0001-01-01T00:00:00Z to
// 9999-12-31T23:59:59Z. A trade outside them is an error item.
inline constexpr std::int64_t TRADE_TIME_MIN = -62135596800;
inline constexpr std::int64_t TRADE_TIME_MAX = 253402300799;

}  // namespace vantrel::ibkr
