#pragma once
// The bodies of the seven commands the page invokes. The dispatcher decodes their arguments.
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "runtime/async.hpp"
#include "shell/app_state.hpp"
#include "shell/host_api.hpp"
#include "shell/payloads.hpp"

namespace vantrel::shell {

inline constexpr std::uint64_t MIN_DISPLAY_DEPTH = 10;
inline constexpr std::int32_t ROWS_HEADROOM = 5;

// `call` is the command's ticket in AppState.calls, taken when it was dispatched (with next_start for
// connect and set_depth).

// Opens a session for the trimmed, upper-cased symbol with the depth raised to MIN_DISPLAY_DEPTH.
runtime::Async<Status> connect(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                               std::string symbol, std::uint64_t depth, std::uint64_t call);
// Stops the session without the session lock, tells the page and restores the title; does nothing once a
// start of a later call has put its session in place. Never fails.
runtime::Async<void> disconnect(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                std::uint64_t call);
// Stores the raised depth and marks it changed; restarts the session when the rows leave the band
// [depth, depth + ROWS_HEADROOM) and a symbol is stored once the starts of the calls before it are done.
runtime::Async<Status> set_depth(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                 std::uint64_t depth, std::uint64_t call);

runtime::Async<void> set_stats_visible(std::shared_ptr<AppState> state, bool visible);
// Stores the flag first, then asks the window; a failure is returned, the flag is kept.
runtime::Async<Status> set_always_on_top(std::shared_ptr<Window> window, std::shared_ptr<AppState> state,
                                         bool enabled);
// One consistent snapshot of the seven fields. Marks the depth changed, so that a page that has just
// loaded gets the held book at the next tick.
runtime::Async<StatePayload> get_state(std::shared_ptr<AppState> state);
runtime::Async<Status> close_window(std::shared_ptr<Window> window);

}  // namespace vantrel::shell
