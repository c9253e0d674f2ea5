#pragma once
// One value, many receivers: each receiver notices every change since it last looked.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "runtime/async.hpp"
#include "runtime/detail/event.hpp"
#include "runtime/notify.hpp"

namespace vantrel::runtime {

namespace detail {
template <class T>
struct WatchState {
  explicit WatchState(T v) : value(std::move(v)) {}
  mutable std::mutex mutex;
  T value;
  std::uint64_t version = 0;
  bool sender_alive = true;
  std::size_t receivers = 0;
  std::vector<std::weak_ptr<Notify>> notifies;
  Event changed;

  // Drops `gone` and every entry whose Notify has ended. Under mutex.
  void forget_notify(const std::weak_ptr<Notify>& gone) {
    std::erase_if(notifies, [&](const std::weak_ptr<Notify>& n) {
      return n.expired() || (!n.owner_before(gone) && !gone.owner_before(n));
    });
  }

  std::vector<std::shared_ptr<Notify>> live_notifies() {  // under mutex
    std::vector<std::shared_ptr<Notify>> out;
    for (auto it = notifies.begin(); it != notifies.end();) {
      if (auto n = it->lock()) {
        out.push_back(std::move(n));
        ++it;
      } else {
        it = notifies.erase(it);
      }
    }
    return out;
  }
};
}  // namespace detail

template <class T>
class WatchReceiver;
template <class T>
class WatchSender;
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial);

template <class T>
class WatchSender {  // move-only; destroying it wakes the receivers (sender gone)
 public:
  WatchSender(WatchSender&& o) noexcept : st_(std::move(o.st_)) {}
  WatchSender& operator=(WatchSender&& o) noexcept {
    if (this != &o) {
      close();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  WatchSender(const WatchSender&) = delete;
  WatchSender& operator=(const WatchSender&) = delete;
  ~WatchSender() { close(); }

  // Stores the value and wakes every receiver.
  void send(T value) {
    std::vector<std::shared_ptr<Notify>> ns;
    {
      std::lock_guard lk(st_->mutex);
      st_->value = std::move(value);
      ++st_->version;
      ns = st_->live_notifies();
    }
    st_->changed.wake_all();
    for (auto& n : ns) n->notify();
  }

  std::size_t receiver_count() const {
    std::lock_guard lk(st_->mutex);
    return st_->receivers;
  }

  // A new receiver that has seen the current value.
  WatchReceiver<T> subscribe() const { return WatchReceiver<T>(st_); }

  // The wake-up entries kept for receivers (set_notify), those of ended waits included.
  std::size_t wake_up_entries() const {
    std::lock_guard lk(st_->mutex);
    return st_->notifies.size();
  }

 private:
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(T);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> st) : st_(std::move(st)) {}
  void close() {
    if (!st_) return;
    std::vector<std::shared_ptr<Notify>> ns;
    {
      std::lock_guard lk(st_->mutex);
      st_->sender_alive = false;
      ns = st_->live_notifies();
    }
    st_->changed.wake_all();
    for (auto& n : ns) n->notify();
    st_.reset();
  }
  std::shared_ptr<detail::WatchState<T>> st_;
};

template <class T>
class WatchReceiver {  // copyable; each copy remembers the version it last saw
 public:
  WatchReceiver(const WatchReceiver& o) : st_(o.st_), seen_(o.seen_) { attach(); }
  WatchReceiver(WatchReceiver&& o) noexcept
      : st_(std::move(o.st_)), seen_(o.seen_), notify_(std::move(o.notify_)) {}
  WatchReceiver& operator=(WatchReceiver o) noexcept {
    std::swap(st_, o.st_);
    std::swap(seen_, o.seen_);
    std::swap(notify_, o.notify_);
    return *this;
  }
  // Takes its wake-up entry along, so a watch that lives long does not gather the entries of receivers gone.
  ~WatchReceiver() {
    if (!st_) return;
    std::lock_guard lk(st_->mutex);
    --st_->receivers;
    st_->forget_notify(notify_);
  }

  // A value was sent since this receiver last looked.
  bool has_changed() const {
    std::lock_guard lk(st_->mutex);
    return st_->version != seen_;
  }
  // The current value; marks it seen.
  T borrow_and_update() {
    std::lock_guard lk(st_->mutex);
    seen_ = st_->version;
    return st_->value;
  }
  // Waits for a change and marks it seen; true on change, false when the sender is gone (and nothing unseen).
  Async<bool> changed() {
    auto cs = co_await asio::this_coro::cancellation_state;
    detail::throw_if_aborted(cs);
    auto st = st_;
    for (;;) {
      auto epoch = st->changed.epoch();
      {
        std::lock_guard lk(st->mutex);
        if (st->version != seen_) {
          seen_ = st->version;
          co_return true;
        }
        if (!st->sender_alive) co_return false;
      }
      co_await st->changed.wait(epoch);
    }
  }
  bool sender_gone() const {
    std::lock_guard lk(st_->mutex);
    return !st_->sender_alive;
  }
  // n is also notified on every send and when the sender goes (and at once when either is pending). It takes
  // the place of the one this receiver had.
  void set_notify(std::shared_ptr<Notify> n) {
    if (!n) return;
    bool pending;
    {
      std::lock_guard lk(st_->mutex);
      st_->forget_notify(notify_);
      st_->notifies.push_back(n);
      notify_ = n;
      pending = st_->version != seen_ || !st_->sender_alive;
    }
    if (pending) n->notify();
  }

 private:
  friend class WatchSender<T>;
  friend std::pair<WatchSender<T>, WatchReceiver<T>> watch<T>(T);
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> st) : st_(std::move(st)) {
    std::lock_guard lk(st_->mutex);
    seen_ = st_->version;
    ++st_->receivers;
  }
  void attach() {
    if (!st_) return;
    std::lock_guard lk(st_->mutex);
    ++st_->receivers;
  }
  std::shared_ptr<detail::WatchState<T>> st_;
  std::uint64_t seen_ = 0;
  std::weak_ptr<Notify> notify_;  // the entry this receiver installed, if any
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto st = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(st), WatchReceiver<T>(st)};
}

}  // namespace vantrel::runtime
