#pragma once
// Bounded channel with one receiver.
//
// Built on a locked queue rather than Asio's channels: those drop buffered items on close, and
// here the receiver must drain what is buffered after the sender ended, while the sender must
// learn at its next send that the receiver is gone. The queue is a vector read from a head index, so
// a whole batch sent into an empty channel and received whole moves as one vector swap.
//
// A channel bounds its items, and may bound their bytes too: each item then counts what a measure of
// its own says it holds, and a send waits while either bound is reached. One item above the byte
// bound still goes into an empty channel, alone, so nothing ever waits for room that cannot come.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/async.hpp"
#include "runtime/detail/event.hpp"
#include "runtime/notify.hpp"

namespace vantrel::runtime {

// What one item counts against a channel's byte bound; it must not change while the item is queued.
template <class T>
using ByteMeasure = std::size_t (*)(const T&);

namespace detail {
// The buffered items are items[head..], holding `bytes` by the measure; under the state's mutex.
template <class T>
struct Queue {
  std::vector<T> items;
  std::size_t head = 0;
  std::size_t bytes = 0;
  ByteMeasure<T> measure = nullptr;  // none: the items count no bytes

  std::size_t cost(const T& v) const { return measure ? measure(v) : 0; }
  std::size_t size() const { return items.size() - head; }
  bool empty() const { return head == items.size(); }
  void push(T&& v) {
    bytes += cost(v);
    // Taken items are dropped once they are half the vector, so moving the rest stays amortised O(1).
    if (head > 0 && head * 2 >= items.size()) {
      items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(head));
      head = 0;
    }
    items.push_back(std::move(v));
  }
  T pop() {
    bytes -= cost(items[head]);
    T v = std::move(items[head++]);
    if (head == items.size()) clear();
    return v;
  }
  void clear() {
    items.clear();
    head = 0;
    bytes = 0;
  }
  // Everything buffered, appended to out in order; an empty out just trades places with the queue.
  void take_all(std::vector<T>& out) {
    if (out.empty() && head == 0) {
      std::swap(out, items);
    } else {
      for (std::size_t i = head; i < items.size(); ++i) out.push_back(std::move(items[i]));
    }
    clear();
  }
};

template <class T>
struct ChannelState {
  ChannelState(std::size_t cap, std::size_t byte_cap, ByteMeasure<T> measure)
      : capacity(std::max<std::size_t>(cap, 1)), byte_capacity(byte_cap) {
    items.measure = measure;
  }
  // Whether an item of `cost` bytes goes in after `ahead` more items of `ahead_bytes` bytes.
  bool fits(std::size_t cost, std::size_t ahead = 0, std::size_t ahead_bytes = 0) const {
    const std::size_t n = items.size() + ahead;
    if (n == 0) return true;
    return n < capacity && items.bytes + ahead_bytes + cost <= byte_capacity;
  }
  std::mutex mutex;
  Queue<T> items;
  const std::size_t capacity;
  const std::size_t byte_capacity;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::shared_ptr<Notify> notify;
  Event readable;  // a push, or the sender gone
  Event writable;  // a pop, or the receiver gone
};
}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity);
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity, std::size_t byte_capacity,
                                          ByteMeasure<T> measure);

template <class T>
class Sender {  // move-only; destroying it (the last sender) ends the stream
 public:
  Sender(Sender&& o) noexcept : st_(std::move(o.st_)) {}
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      close();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Waits while full; returns false (value dropped) once the receiver is gone, also while waiting.
  Async<bool> send(T value) {
    auto cs = co_await asio::this_coro::cancellation_state;
    detail::throw_if_aborted(cs);
    auto st = st_;
    const std::size_t cost = st->items.cost(value);
    for (;;) {
      auto seen = st->writable.epoch();
      std::shared_ptr<Notify> n;
      bool pushed = false;
      {
        std::lock_guard lk(st->mutex);
        if (!st->receiver_alive) co_return false;
        if (st->fits(cost)) {
          st->items.push(std::move(value));
          n = st->notify;
          pushed = true;
        }
      }
      if (pushed) {
        st->readable.wake_all();
        if (n) n->notify();
        co_return true;
      }
      co_await st->writable.wait(seen);
    }
  }

  // Sends every item of items in order with one wake-up per push, waiting while full; leaves items
  // empty. Returns false once the receiver is gone: what was not yet pushed is dropped.
  Async<bool> send_all(std::vector<T>& items) {
    auto cs = co_await asio::this_coro::cancellation_state;
    detail::throw_if_aborted(cs);
    auto st = st_;
    std::size_t done = 0;
    while (done < items.size()) {
      auto seen = st->writable.epoch();
      std::shared_ptr<Notify> n;
      std::size_t pushed = 0;
      {
        std::lock_guard lk(st->mutex);
        if (!st->receiver_alive) {
          items.clear();
          co_return false;
        }
        std::size_t pushed_bytes = 0;
        if (st->items.measure) {
          while (done + pushed < items.size()) {
            const std::size_t cost = st->items.cost(items[done + pushed]);
            if (!st->fits(cost, pushed, pushed_bytes)) break;
            pushed_bytes += cost;
            ++pushed;
          }
        } else {
          const std::size_t room = st->capacity - std::min(st->capacity, st->items.size());
          pushed = std::min(room, items.size() - done);
        }
        if (done == 0 && pushed == items.size() && st->items.empty()) {
          st->items.clear();
          std::swap(st->items.items, items);  // items gets the queue's spare capacity
          st->items.bytes = pushed_bytes;
        } else {
          for (std::size_t i = 0; i < pushed; ++i) st->items.push(std::move(items[done + i]));
        }
        n = st->notify;
      }
      if (pushed > 0) {
        done += pushed;
        st->readable.wake_all();
        if (n) n->notify();
        continue;
      }
      co_await st->writable.wait(seen);
    }
    items.clear();
    co_return true;
  }

  // Never waits: false (value dropped) when the receiver is gone or the value does not fit.
  bool try_send(T value) {
    std::shared_ptr<Notify> n;
    {
      std::lock_guard lk(st_->mutex);
      if (!st_->receiver_alive || !st_->fits(st_->items.cost(value))) return false;
      st_->items.push(std::move(value));
      n = st_->notify;
    }
    st_->readable.wake_all();
    if (n) n->notify();
    return true;
  }

  bool receiver_gone() const {
    std::lock_guard lk(st_->mutex);
    return !st_->receiver_alive;
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t, std::size_t, ByteMeasure<T>);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
  void close() {
    if (!st_) return;
    std::shared_ptr<Notify> n;
    {
      std::lock_guard lk(st_->mutex);
      st_->sender_alive = false;
      n = st_->notify;
    }
    st_->readable.wake_all();
    if (n) n->notify();
    st_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
struct TryRecv {
  enum class State { Item, Empty, Closed } state;
  std::optional<T> item;
};

template <class T>
class Receiver {  // move-only; destroying it makes every waiting and later send return false
 public:
  Receiver(Receiver&& o) noexcept : st_(std::move(o.st_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Next item; nullopt once the sender is gone AND every buffered item was received.
  Async<std::optional<T>> recv() {
    auto cs = co_await asio::this_coro::cancellation_state;
    detail::throw_if_aborted(cs);
    auto st = st_;
    for (;;) {
      auto seen = st->readable.epoch();
      if (auto r = try_recv(); r.state != TryRecv<T>::State::Empty) co_return std::move(r.item);
      co_await st->readable.wait(seen);
    }
  }

  // Every buffered item, appended to out in order; false once the sender is gone and nothing is left.
  Async<bool> recv_all(std::vector<T>& out) {
    auto cs = co_await asio::this_coro::cancellation_state;
    detail::throw_if_aborted(cs);
    auto st = st_;
    for (;;) {
      auto seen = st->readable.epoch();
      switch (try_recv_all(out)) {
        case TryRecv<T>::State::Item:
          co_return true;
        case TryRecv<T>::State::Closed:
          co_return false;
        case TryRecv<T>::State::Empty:
          break;
      }
      co_await st->readable.wait(seen);
    }
  }

  // Never waits. Item: every buffered item was appended to out, in order, under one lock.
  typename TryRecv<T>::State try_recv_all(std::vector<T>& out) {
    using S = typename TryRecv<T>::State;
    {
      std::lock_guard lk(st_->mutex);
      if (st_->items.empty()) return st_->sender_alive ? S::Empty : S::Closed;
      st_->items.take_all(out);
    }
    st_->writable.wake_all();
    return S::Item;
  }

  // Never waits.
  TryRecv<T> try_recv() {
    using S = typename TryRecv<T>::State;
    std::optional<T> item;
    {
      std::lock_guard lk(st_->mutex);
      if (st_->items.empty()) return {st_->sender_alive ? S::Empty : S::Closed, std::nullopt};
      item.emplace(st_->items.pop());
    }
    st_->writable.wake_all();
    return {S::Item, std::move(item)};
  }

  // n is also notified on every push and when the sender ends (and at once when either is pending).
  void set_notify(std::shared_ptr<Notify> n) {
    bool pending;
    {
      std::lock_guard lk(st_->mutex);
      st_->notify = n;
      pending = !st_->items.empty() || !st_->sender_alive;
    }
    if (pending && n) n->notify();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> channel<T>(std::size_t, std::size_t, ByteMeasure<T>);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
  void close() {
    if (!st_) return;
    std::vector<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lk(st_->mutex);
      st_->receiver_alive = false;
      st_->notify.reset();
      std::swap(dropped, st_->items.items);
      st_->items.clear();
    }
    st_->writable.wake_all();
    st_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> st_;
};

// At most `capacity` items and `byte_capacity` bytes by `measure`, save that an empty channel always
// takes one item. A capacity of 0 is taken as 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity, std::size_t byte_capacity,
                                          ByteMeasure<T> measure) {
  auto st = std::make_shared<detail::ChannelState<T>>(capacity, byte_capacity, measure);
  return {Sender<T>(st), Receiver<T>(st)};
}

// Bounded in items only. A capacity of 0 is taken as 1.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  return channel<T>(capacity, std::numeric_limits<std::size_t>::max(), nullptr);
}

}  // namespace vantrel::runtime
