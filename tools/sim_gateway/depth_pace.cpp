/*
 * Tracks one subscription's phase: a flood first when flood_rate is positive, then the steady
 * rate, each counting rows from its own start so the switch owes nothing for time spent flooding.
 */
#include "depth_pace.hpp"

#include <algorithm>

namespace vantrel::sim {

DepthPace::DepthPace(const Options& opts, Clock::time_point start)
    : opts_(opts),
      phase_start_(start),
      flood_end_(start + std::chrono::duration_cast<Clock::duration>(
                             std::chrono::duration<double>(opts.flood_rate > 0 ? opts.flood_seconds : 0))),
      flooding_(opts.flood_rate > 0) {}

bool DepthPace::flood_over(Clock::time_point now) {
  if (!flooding_ || now < flood_end_) return false;
  flooding_ = false;
  phase_start_ = now;
  phase_sent_ = 0;
  return true;
}

std::uint64_t DepthPace::due(Clock::time_point now) const {
  const double rate = flooding_ ? opts_.flood_rate : opts_.rate;
  const double elapsed = std::chrono::duration<double>(now - phase_start_).count();
  // Example: at 200 rows a second, 0.5 s into the phase 100 rows are due; with 95 sent, 5 come
  // back. The cap bounds a burst after a stall.
  const auto due = static_cast<std::uint64_t>(rate * elapsed);
  return due > phase_sent_ ? std::min<std::uint64_t>(due - phase_sent_, 20000) : 0;
}

bool DepthPace::take_row() {
  // Checked before counting: with flood_every 1000 the 1000th, 2000th and later flood rows are
  // tagged.
  const bool tagged = flooding_ && opts_.flood_every > 0 && (flood_rows_ + 1) % opts_.flood_every == 0;
  ++phase_sent_;
  if (flooding_) ++flood_rows_;
  return tagged;
}

DepthPace::Clock::duration DepthPace::period() const {
  return flooding_ ? std::chrono::milliseconds(1) : std::chrono::milliseconds(10);
}

}  // namespace vantrel::sim
