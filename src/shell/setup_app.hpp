#pragma once
// The host's setup hook: creates the one application state and, when the command line named a
// symbol, starts the auto-connect.
#include <memory>
#include <string>

#include "common/args.hpp"
#include "runtime/async.hpp"
#include "shell/app_state.hpp"
#include "shell/host_api.hpp"

namespace vantrel::shell {

// Called once on the main thread when the event loop starts; the caller registers the result with
// the host. Never fails.
std::shared_ptr<AppState> setup_app(Args args, std::shared_ptr<AppHandle> app);

// Opens a session for the (already normalised) symbol as the start call with the ticket `call` (from
// next_start) and its turn; logs "Auto-connect failed: {}" at ERROR.
runtime::Async<void> auto_connect(std::shared_ptr<AppHandle> app, std::string symbol,
                                  std::shared_ptr<AppState> state, std::uint64_t call, StartTurn turn);

}  // namespace vantrel::shell
