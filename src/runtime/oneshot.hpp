#pragma once
// A value set once and awaited: the completion of one piece of work handed to another task.
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/async.hpp"
#include "runtime/detail/event.hpp"

namespace vantrel::runtime {

template <class T>
class OneShot {
 public:
  // Any thread; the first value wins, later ones are dropped. Returns whether this one was kept.
  bool set(T value) {
    {
      std::lock_guard lk(mutex_);
      if (value_) return false;
      value_.emplace(std::move(value));
    }
    ready_.wake_all();
    return true;
  }
  // Waits until a value is set and returns a copy of it; any number of waiters.
  Async<T> wait() {
    auto cs = co_await asio::this_coro::cancellation_state;
    detail::throw_if_aborted(cs);
    for (;;) {
      auto seen = ready_.epoch();
      {
        std::lock_guard lk(mutex_);
        if (value_) co_return *value_;
      }
      co_await ready_.wait(seen);
    }
  }
  bool is_set() const {
    std::lock_guard lk(mutex_);
    return value_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  detail::Event ready_;
};

}  // namespace vantrel::runtime
