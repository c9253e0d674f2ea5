#pragma once
// The running statistics on top of the book: pressure, its z-score, cumulative delta, best-bid ticks.
// One update_stats step per depth-update record, not per depth event.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "book/price_levels.hpp"
#include "book/ring_queue.hpp"

namespace vantrel::book {

inline constexpr std::size_t STATS_WINDOW = 20;   // most values held in each queue
inline constexpr std::size_t Z_MIN_SAMPLES = 5;   // fewest pressures for a z-score
inline constexpr double Z_STD_EPSILON = 1e-9;     // a deviation at or below it gives a z-score of 0.0
inline constexpr double TICK_EPSILON = 1e-5;      // a best-bid move must exceed it to count as a tick
inline constexpr double PRESSURE_FALLBACK = 1.0;  // the pressure when the ask total is not positive

struct BookStats {
  std::optional<double> last_best_bid;
  // Room for one more than the window: a step appends before it drops the oldest.
  RingQueue<double, STATS_WINDOW + 1> pressure_history;
  RingQueue<std::int8_t, STATS_WINDOW + 1> tick_directions;  // +1 up, -1 down
  double cumulative_delta = 0.0;
};

struct StatsSnapshot {
  double pressure = 0.0;
  std::optional<double> pressure_z;  // absent while fewer than Z_MIN_SAMPLES pressures are held
  double cumulative_delta = 0.0;
  std::uint32_t upticks = 0;
  std::uint32_t downticks = 0;

  bool operator==(const StatsSnapshot&) const = default;
};

// One step over the shown levels of both sides and the best bid of the whole book.
StatsSnapshot update_stats(BookStats& stats, std::span<const AggregatedLevel> bids,
                           std::span<const AggregatedLevel> asks, std::optional<double> best_bid);

// Folds over one contiguous run of queue values, oldest first; call them run after run.
double sum_values(std::span<const double> run, double acc);
double sum_squared_deviations(std::span<const double> run, double mean, double acc);
std::uint32_t count_upticks(std::span<const std::int8_t> run, std::uint32_t acc);
std::uint32_t count_downticks(std::span<const std::int8_t> run, std::uint32_t acc);

}  // namespace vantrel::book
