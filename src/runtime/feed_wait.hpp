#pragma once
// The one wait of a feed loop: a shutdown watch and an event channel behind one Notify, looked at in a
// fixed order after every wake-up (the shutdown first, then the channel, then the caller's deadline).
//
// Flow: construct over the loop's own receivers (it installs the Notify on both), then call next() or
// next_all() once per turn and act on the step it returns. One waiting task only, as Notify.
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "runtime/async.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/watch.hpp"

namespace vantrel::runtime {

enum class FeedStep {
  Shutdown,    // true was published: the loop is asked to end
  SenderGone,  // the shutdown's sender went without publishing: the loop ends all the same
  Items,       // taken from the channel
  Closed,      // the channel's sender is gone and nothing is left in it
  Due,         // the deadline has passed with nothing else to do
};

template <class T>
class FeedWait {
 public:
  FeedWait(WatchReceiver<bool>& shutdown, Receiver<T>& rx)
      : shutdown_(shutdown), rx_(rx), wake_(std::make_shared<Notify>()) {
    shutdown_.set_notify(wake_);
    rx_.set_notify(wake_);
  }

  // One item into `item`.
  Async<FeedStep> next(std::optional<T>& item) {
    for (;;) {
      if (auto s = shutdown_step()) co_return *s;
      auto r = rx_.try_recv();
      if (r.state == TryRecv<T>::State::Item) {
        item = std::move(r.item);
        co_return FeedStep::Items;
      }
      if (r.state == TryRecv<T>::State::Closed) co_return FeedStep::Closed;
      co_await wake_->wait();
    }
  }

  // Everything the channel holds, appended to `items`; Due once `deadline` has passed.
  Async<FeedStep> next_all(std::vector<T>& items, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      if (auto s = shutdown_step()) co_return *s;
      const auto state = rx_.try_recv_all(items);
      if (state == TryRecv<T>::State::Item) co_return FeedStep::Items;
      if (state == TryRecv<T>::State::Closed) co_return FeedStep::Closed;
      if (std::chrono::steady_clock::now() >= deadline) co_return FeedStep::Due;
      co_await wake_->wait_until(deadline);
    }
  }

 private:
  std::optional<FeedStep> shutdown_step() {
    while (shutdown_.has_changed()) {
      if (shutdown_.borrow_and_update()) return FeedStep::Shutdown;
    }
    // The stop publishes true before its sender goes; a sender gone without it still ends the loop.
    if (shutdown_.sender_gone()) return FeedStep::SenderGone;
    return std::nullopt;
  }

  WatchReceiver<bool>& shutdown_;
  Receiver<T>& rx_;
  std::shared_ptr<Notify> wake_;
};

}  // namespace vantrel::runtime
