#pragma once
// The order of the page's calls, fixed when the dispatcher takes each one on the main thread. It decides
// between a session start and a disconnect that overlap, rather than which of their tasks happens to run
// first: a start gives up when a disconnect was taken after the call that began it, and never because of
// one taken before it. It decides between two starts the same way: the calls that may start a session
// take the session lock in the order they were taken, so a depth change that restarts runs after every
// connect taken before it and restarts the symbol that connect stored.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "runtime/async.hpp"
#include "runtime/watch.hpp"

namespace vantrel::shell {

class CallOrder {
 public:
  CallOrder();

  // The ticket of a call taken now; every later call gets a greater one.
  std::uint64_t next();
  // The ticket of a disconnect taken now, published at once, before its task runs.
  std::uint64_t next_disconnect();
  // The ticket of a call taken now that may start a session (connect, set_depth, the auto-connect). Its
  // turn stays open until end_turn: the start calls taken after it wait for that in wait_turn.
  std::uint64_t next_start();
  // Whether a disconnect was taken after the call with this ticket.
  bool disconnected_after(std::uint64_t call) const;
  // Changes with every disconnect taken; the value is the latest disconnect's ticket.
  runtime::WatchReceiver<std::uint64_t> disconnects() const;
  // Waits until every start call taken before this one has ended its turn.
  runtime::Async<void> wait_turn(std::uint64_t call) const;
  // The start call has taken the session lock, or will start no session. A turn already ended, or a
  // ticket that next_start did not give, is left alone.
  void end_turn(std::uint64_t call);

 private:
  bool turn_of(std::uint64_t call) const;

  mutable std::mutex mutex_;
  std::uint64_t last_call_ = 0;
  std::uint64_t last_disconnect_ = 0;
  runtime::WatchSender<std::uint64_t> disconnects_;
  std::set<std::uint64_t> open_turns_;
  runtime::WatchSender<std::uint64_t> turns_;  // the value: the turn ended last
};

// A start call's turn, ended when the call is over on whatever path it ends, also when its task never
// ran. Holds the order's owner alive.
class StartTurn {
 public:
  StartTurn() = default;
  StartTurn(std::shared_ptr<CallOrder> order, std::uint64_t call) : order_(std::move(order)), call_(call) {}
  StartTurn(StartTurn&& o) noexcept = default;
  StartTurn& operator=(StartTurn&& o) noexcept {
    if (this != &o) {
      end();
      order_ = std::move(o.order_);
      call_ = o.call_;
    }
    return *this;
  }
  StartTurn(const StartTurn&) = delete;
  StartTurn& operator=(const StartTurn&) = delete;
  ~StartTurn() { end(); }

  void end() {
    if (auto order = std::move(order_)) order->end_turn(call_);
  }

 private:
  std::shared_ptr<CallOrder> order_;
  std::uint64_t call_ = 0;
};

}  // namespace vantrel::shell
