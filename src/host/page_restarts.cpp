/*
 * Counts page deaths inside a sliding time window.
 */
#include "host/page_restarts.hpp"

#include <algorithm>

namespace vantrel::host {

PageRestarts::PageRestarts(std::size_t limit, Clock::duration within)
    : limit_(std::max<std::size_t>(limit, 1)), within_(within) {}

bool PageRestarts::may_reload(Clock::time_point now) {
  while (!deaths_.empty() && now - deaths_.front() >= within_) deaths_.pop_front();
  deaths_.push_back(now);
  // With limit 3, deaths at 0s and 10s allow reloads; a third at 20s gives 3 < 3, false.
  return deaths_.size() < limit_;
}

}  // namespace vantrel::host
