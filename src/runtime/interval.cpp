/*
 * Keeps a grid of tick times at a fixed period from a start point, and moves the next tick to the
 * first grid point after a given time.
 */
#include "runtime/interval.hpp"

namespace vantrel::runtime {

// A zero or negative period is raised to one clock tick, so consume never divides by zero.
Interval::Interval(clock::duration period, clock::time_point start)
    : period_(period > clock::duration::zero() ? period : clock::duration(1)), start_(start), next_(start) {}

void Interval::consume(clock::time_point now) {
  if (now < start_) {
    next_ = start_;
    return;
  }
  // Always strictly after now: with start 0 and period 10, now 25 gives 30, and now 20 also gives
  // 30.
  next_ = start_ + ((now - start_) / period_ + 1) * period_;
}

}  // namespace vantrel::runtime
