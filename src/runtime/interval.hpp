#pragma once
// The tick grid of a periodic task, kept as pure arithmetic so a loop can poll it beside other sources.
// First tick at start, then every period; missed ticks are skipped: a late tick is taken once and the
// next stays on the same grid, no burst.
#include <chrono>

namespace vantrel::runtime {

class Interval {
 public:
  using clock = std::chrono::steady_clock;
  explicit Interval(clock::duration period, clock::time_point start = clock::now());
  clock::time_point deadline() const { return next_; }  // the next tick
  bool due(clock::time_point now) const { return now >= next_; }
  void consume(clock::time_point now);  // next deadline = the first grid point after now
  clock::duration period() const { return period_; }

 private:
  clock::duration period_;
  clock::time_point start_;
  clock::time_point next_;
};

}  // namespace vantrel::runtime
