#pragma once
// Opening and closing a brokerage session: one gateway connection for one symbol, its three
// subscriptions and the three feed tasks that carry their events to the page.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "runtime/async.hpp"
#include "shell/app_state.hpp"
#include "shell/host_api.hpp"

namespace vantrel::shell {

// Stops the running session, resets the per-session state, connects, fetches the company info,
// subscribes, tells the page and starts the feed tasks. Serialised by AppState.session_lock, which the
// start calls take in the order of their tickets (AppState.calls.wait_turn): `call` must come from
// next_start, and the start ends its turn once it holds the lock.
// The symbol is used as given (callers normalise it). On a failed connect: "IBKR connect failed: {}";
// when the start had stopped a session the page was shown as connected, and no disconnect since will tell
// the page otherwise, it first tells the page that no session runs (tell_not_connected).
// `call` is the ticket (AppState.calls) of the call that began it: a disconnect taken after that call makes
// it give up at its next step, ending the gateway wait it is in and closing what it opened; it then answers
// START_CANCELLED_TEXT, having stored and told nothing more. A disconnect taken before it never does.
inline constexpr std::string_view START_CANCELLED_TEXT = "Session start cancelled by disconnect";

runtime::Async<Status> start_session(std::string symbol, std::shared_ptr<AppHandle> app,
                                     std::shared_ptr<AppState> state, std::uint64_t call);

// As start_session, for the symbol stored when the call holds the session lock: the one the start calls
// taken before it left, whether or not their starts had run when this call was made. With no symbol
// stored it does nothing and succeeds.
runtime::Async<Status> restart_session(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                       std::uint64_t call);

// Publishes the shutdown signal, then aborts and awaits each feed task, then ends and awaits the
// subscription forwarders (but none still waiting for its request's write: a stop never waits on the
// gateway), then marks the state not connected and zeroes the volume figures. Takes no session lock;
// does not fail. True when this stop is what marked the state not connected: a session the page was told
// of as connected has ended, and the page has not been told so yet.
runtime::Async<bool> stop_session(AppState& state);

// Tells the page that no session runs: "connection-status" with connected false, the stored symbol and
// the stored rows. The emit's result is ignored.
runtime::Async<void> tell_not_connected(AppHandle& app, AppState& state);

// The rows to request for a display depth: the larger of its low 32 bits as a signed value and
// the configured rows.
std::int32_t rows_to_request(std::uint64_t depth, std::int32_t configured_rows);

}  // namespace vantrel::shell
