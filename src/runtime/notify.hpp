#pragma once
// A wake-up flag for one waiting task: what a task loop waits on while it polls several sources.
#include <chrono>
#include <cstdint>

#include "runtime/async.hpp"
#include "runtime/detail/event.hpp"

namespace vantrel::runtime {

class Notify {
 public:
  // Any thread; a notify with nobody waiting is remembered (once).
  void notify();
  // Consumes the flag.
  Async<void> wait();
  // true when notified (flag consumed), false when t passed.
  Async<bool> wait_until(std::chrono::steady_clock::time_point t);

 private:
  detail::Event event_;
  std::uint64_t consumed_ = 0;  // only the waiting task touches it, through Event::consume
};

}  // namespace vantrel::runtime
