#pragma once
// What the owner of a subscription forwarder keeps, and how it ends one without waiting on the gateway.
#include "runtime/async.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"

namespace vantrel::ibkr {

struct ForwarderHandle {
  runtime::TaskHandle task;
  runtime::WatchReceiver<bool> writing_request;  // true while the forwarder waits for its request's write
};

// Aborts the forwarder, which ends the way a gone receiver ends it (its log lines, its cancel), and waits
// for that end. A forwarder still waiting for its request's write is not waited for: that write waits
// on the gateway. It ends by itself, the same way, once the write completes or the connection closes.
runtime::Async<void> end_forwarder(ForwarderHandle& f);

}  // namespace vantrel::ibkr
