#pragma once
// When the page's web process ends, the page is loaded again; a page that keeps dying is not
// loaded forever. Free of GTK; the caller gives the time.
#include <chrono>
#include <cstddef>
#include <deque>

namespace vantrel::host {

class PageRestarts {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::size_t DEFAULT_LIMIT = 3;
  static constexpr Clock::duration DEFAULT_WITHIN = std::chrono::minutes(1);

  // Gives up at the `limit`-th death within `within` (limit 0 counts as 1).
  explicit PageRestarts(std::size_t limit = DEFAULT_LIMIT, Clock::duration within = DEFAULT_WITHIN);

  // Records one death at `now`: true while the page may be loaded again, false once it is the
  // limit-th within the window.
  bool may_reload(Clock::time_point now);

  std::size_t limit() const { return limit_; }
  Clock::duration within() const { return within_; }

 private:
  std::size_t limit_;
  Clock::duration within_;
  std::deque<Clock::time_point> deaths_;  // those still inside the window, oldest first
};

}  // namespace vantrel::host
