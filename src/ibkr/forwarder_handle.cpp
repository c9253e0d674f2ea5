#include "ibkr/forwarder_handle.hpp"

#include <utility>

namespace vantrel::ibkr {

runtime::Async<void> end_forwarder(ForwarderHandle& f) {
  f.task.abort();
  // Until the forwarder is either in its write or gone: the sender goes with the forwarder's frame.
  for (;;) {
    if (f.writing_request.borrow_and_update()) co_return;
    if (!co_await f.writing_request.changed()) break;
  }
  auto joining = f.task.join();
  co_await std::move(joining);
}

}  // namespace vantrel::ibkr
