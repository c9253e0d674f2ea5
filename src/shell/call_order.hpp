#pragma once
// The order of the page's calls, fixed when the dispatcher takes each one on the main thread. It decides
// between a session start and a disconnect that overlap, rather than which of their tasks happens to run
// first: a start gives up when a disconnect was taken after the call that began it, and never because of
// one taken before it.
#include <cstdint>
#include <mutex>

#include "runtime/watch.hpp"

namespace vantrel::shell {

class CallOrder {
 public:
  CallOrder();

  // The ticket of a call taken now; every later call gets a greater one.
  std::uint64_t next();
  // The ticket of a disconnect taken now, published at once, before its task runs.
  std::uint64_t next_disconnect();
  // Whether a disconnect was taken after the call with this ticket.
  bool disconnected_after(std::uint64_t call) const;
  // Changes with every disconnect taken; the value is the latest disconnect's ticket.
  runtime::WatchReceiver<std::uint64_t> disconnects() const;

 private:
  mutable std::mutex mutex_;
  std::uint64_t last_call_ = 0;
  std::uint64_t last_disconnect_ = 0;
  runtime::WatchSender<std::uint64_t> disconnects_;
};

}  // namespace vantrel::shell
