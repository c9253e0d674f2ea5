#pragma once
// Asynchronous mutex holding a value: a waiting task yields its thread; waiters are served in FIFO order.
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "runtime/async.hpp"

namespace vantrel::runtime {

namespace detail {
// The lock itself, shared with pending waits so that an abort can find its waiter.
class MutexCore {
 public:
  MutexCore();
  bool try_lock();
  Async<void> lock();  // an aborted waiter never ends up holding the lock
  void unlock();       // hands the lock to the oldest waiter, if any
  std::size_t waiting() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};
}  // namespace detail

template <class T>
class AsyncMutex {
 public:
  class Guard {  // move-only; unlocks on destruction
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    T& operator*() const { return m_->value_; }
    T* operator->() const { return &m_->value_; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    void release() {
      if (m_) std::exchange(m_, nullptr)->core_.unlock();
    }
    AsyncMutex* m_;
  };

  explicit AsyncMutex(T initial = T{}) : value_(std::move(initial)) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Async<Guard> lock() {
    co_await core_.lock();
    co_return Guard(this);
  }
  std::optional<Guard> try_lock() {
    if (!core_.try_lock()) return std::nullopt;
    return Guard(this);
  }
  // Tasks queued for the lock; for diagnostics and tests.
  std::size_t waiting() const { return core_.waiting(); }

 private:
  detail::MutexCore core_;
  T value_;
};

using AsyncLock = AsyncMutex<std::monostate>;

}  // namespace vantrel::runtime
