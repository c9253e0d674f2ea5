#pragma once
// The depth feed task: applies the session's depth events to the book and, on a DEPTH_EMIT_INTERVAL grid,
// emits "depth-update" when the book or the display depth changed since the last record, and at its first
// tick whatever the book holds.
#include <chrono>
#include <memory>

#include "common/market_events.hpp"
#include "runtime/async.hpp"
#include "runtime/channel.hpp"
#include "runtime/watch.hpp"
#include "shell/app_state.hpp"
#include "shell/host_api.hpp"
#include "shell/payloads.hpp"

namespace vantrel::shell {

inline constexpr std::chrono::milliseconds DEPTH_EMIT_INTERVAL{100};

// Ends on a published shutdown ("IBKR background task shutting down") or when the depth channel is
// closed and drained ("IBKR depth stream ended", state disconnected, "connection-status" false).
runtime::Async<void> run_depth_feed(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                    runtime::Receiver<DepthEvent> depth_rx,
                                    runtime::WatchReceiver<bool> shutdown_rx);

// One emitting tick. Swaps depth_dirty to false first; when neither it nor book_changed was set,
// does nothing. Otherwise builds the record under the state's locks one at a time and emits it,
// then clears book_changed (also when the emit failed). Returns whether it emitted.
runtime::Async<bool> depth_emit_step(AppHandle& app, AppState& state, bool& book_changed);

}  // namespace vantrel::shell
