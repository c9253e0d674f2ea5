/*
 * Computes one statistics step from the two sides' aggregated levels and the book's best bid,
 * updating the pressure window, the cumulative delta and the tick-direction window held in
 * BookStats, and returns the snapshot. Sizes are summed with wrapping arithmetic. Each ring queue
 * is read as two contiguous runs, with the second fold taking the first fold's result as its
 * start.
 */
#include "book/book_stats.hpp"

#include <cmath>

namespace vantrel::book {

namespace {

// Through unsigned arithmetic an overflowing sum wraps modulo 2^64 instead of being undefined, so
// INT64_MAX + 1 gives INT64_MIN.
std::int64_t wrap_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrap_sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

std::int64_t total_of(std::span<const AggregatedLevel> levels) {
  std::int64_t t = 0;
  for (const auto& l : levels) t = wrap_add(t, l.total_size);
  return t;
}

}  // namespace

double sum_values(std::span<const double> run, double acc) {
  for (double v : run) acc += v;
  return acc;
}

double sum_squared_deviations(std::span<const double> run, double mean, double acc) {
  for (double v : run) acc += (v - mean) * (v - mean);
  return acc;
}

std::uint32_t count_upticks(std::span<const std::int8_t> run, std::uint32_t acc) {
  for (std::int8_t v : run) acc += v > 0 ? 1u : 0u;
  return acc;
}

std::uint32_t count_downticks(std::span<const std::int8_t> run, std::uint32_t acc) {
  for (std::int8_t v : run) acc += v < 0 ? 1u : 0u;
  return acc;
}

StatsSnapshot update_stats(BookStats& stats, std::span<const AggregatedLevel> bids,
                           std::span<const AggregatedLevel> asks, std::optional<double> best_bid) {
  StatsSnapshot snap;
  const std::int64_t bid_total = total_of(bids);
  const std::int64_t ask_total = total_of(asks);

  // Bids 300 against asks 200 give 1.5; an ask total of 0, or one that wrapped negative, gives the
  // fallback.
  snap.pressure =
      ask_total > 0 ? static_cast<double>(bid_total) / static_cast<double>(ask_total) : PRESSURE_FALLBACK;

  auto& hist = stats.pressure_history;
  hist.push_back(snap.pressure);
  if (hist.size() > STATS_WINDOW) hist.pop_front();

  const std::size_t n = hist.size();
  if (n >= Z_MIN_SAMPLES) {
    const double count = static_cast<double>(n);
    const double mean = sum_values(hist.second_run(), sum_values(hist.first_run(), 0.0)) / count;
    const double sq =
        sum_squared_deviations(hist.second_run(), mean, sum_squared_deviations(hist.first_run(), mean, 0.0));
    // This is the population deviation, dividing by n. Pressures 1, 1, 1, 1, 3 give a mean of 1.4,
    // squared deviations summing to 3.2, a deviation of 0.8 and a z-score of (3 - 1.4) / 0.8 =
    // 2.0.
    const double deviation = std::sqrt(sq / count);
    // A NaN deviation fails the comparison and gives 0.0 as well.
    snap.pressure_z = deviation > Z_STD_EPSILON ? (snap.pressure - mean) / deviation : 0.0;
  }

  const std::int64_t total = wrap_add(bid_total, ask_total);
  // Each step adds (bid - ask) / (bid + ask), so 300 and 200 add 0.2; an empty book adds nothing.
  if (total > 0) {
    stats.cumulative_delta +=
        static_cast<double>(wrap_sub(bid_total, ask_total)) / static_cast<double>(total);
  }
  snap.cumulative_delta = stats.cumulative_delta;

  if (best_bid) {
    const double b = *best_bid;
    if (stats.last_best_bid) {
      const double p = *stats.last_best_bid;
      auto& ticks = stats.tick_directions;
      bool moved = true;
      if (b > p + TICK_EPSILON) {
        ticks.push_back(1);
      } else if (b < p - TICK_EPSILON) {
        ticks.push_back(-1);
      } else {
        moved = false;
      }
      if (moved && ticks.size() > STATS_WINDOW) ticks.pop_front();
    }
    // The reference moves on every present bid, even one that did not count, so a drift in steps
    // no larger than TICK_EPSILON never registers as a tick.
    stats.last_best_bid = b;
  }

  const auto& ticks = stats.tick_directions;
  snap.upticks = count_upticks(ticks.second_run(), count_upticks(ticks.first_run(), 0));
  snap.downticks = count_downticks(ticks.second_run(), count_downticks(ticks.first_run(), 0));
  return snap;
}

}  // namespace vantrel::book
