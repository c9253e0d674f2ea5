#pragma once
// An event count: the waiter's answer to lost wake-ups. Read epoch(), check your condition,
// then wait(seen): a wake that came in between makes the wait return at once.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "runtime/async.hpp"

namespace vantrel::runtime::detail {

class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  std::uint64_t epoch() const;
  void wake_all();
  enum class OnAbort { Refuse, Ignore };
  // true once epoch() differs from seen, false when deadline passed first; throws when aborted, unless
  // told to ignore the abort (then the caller's coroutine must not check it at the co_await either).
  Async<bool> wait(std::uint64_t seen,
                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                   OnAbort on_abort = OnAbort::Refuse);
  // When epoch() differs from consumed, sets consumed to it and returns true (atomically).
  bool consume(std::uint64_t& consumed);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vantrel::runtime::detail
