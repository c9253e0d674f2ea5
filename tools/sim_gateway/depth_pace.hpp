#pragma once
// When a depth subscription's rows are due: at the steady rate, or in load mode first at the flood rate for
// the flood's length, every flood_every'th flood row tagged for the latency log.
//
// Flow, per wake-up: flood_over(now) (true once, when the flood has just ended), then due(now) rows, each
// counted by take_row(), then a wait of period().
#include <chrono>
#include <cstdint>

#include "options.hpp"

namespace vantrel::sim {

class DepthPace {
 public:
  using Clock = std::chrono::steady_clock;

  DepthPace(const Options& opts, Clock::time_point start);

  // At the first wake-up past the flood's end: switches to the steady rate and returns true.
  bool flood_over(Clock::time_point now);
  // Rows due since the phase began and not yet sent, at most 20000 at a time.
  std::uint64_t due(Clock::time_point now) const;
  // Counts a row about to be sent; whether it is a tagged one.
  bool take_row();

  bool flooding() const { return flooding_; }
  std::uint64_t flood_rows() const { return flood_rows_; }
  Clock::duration period() const;

 private:
  const Options& opts_;
  Clock::time_point phase_start_;
  Clock::time_point flood_end_;
  bool flooding_;
  std::uint64_t phase_sent_ = 0;
  std::uint64_t flood_rows_ = 0;
};

}  // namespace vantrel::sim
