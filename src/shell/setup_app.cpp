#include "shell/setup_app.hpp"

#include <utility>

#include "common/log.hpp"
#include "runtime/task.hpp"
#include "shell/normalize.hpp"
#include "shell/session.hpp"

namespace vantrel::shell {

std::shared_ptr<AppState> setup_app(Args args, std::shared_ptr<AppHandle> app) {
  const std::optional<std::string> symbol = args.symbol;
  auto state = std::make_shared<AppState>(std::move(args));
  if (symbol) {
    auto normalized = checked_symbol(*symbol);
    if (normalized) {
      // Its ticket is taken now, before the page can call: any disconnect of the page's ends it.
      const std::uint64_t call = state->calls.next_start();
      StartTurn turn(std::shared_ptr<CallOrder>(state, &state->calls), call);
      runtime::spawn_detached(
          auto_connect(std::move(app), std::move(*normalized), state, call, std::move(turn)));
    } else if (normalized.error() != EMPTY_SYMBOL_TEXT) {
      // An empty symbol means none was meant; any other refusal is the user's to see.
      log::gui().error("Auto-connect failed: {}", normalized.error());
    }
  }
  return state;
}

runtime::Async<void> auto_connect(std::shared_ptr<AppHandle> app, std::string symbol,
                                  std::shared_ptr<AppState> state, std::uint64_t call, StartTurn turn) {
  auto started = co_await start_session(std::move(symbol), std::move(app), std::move(state), call);
  turn.end();
  // A start given up for the user's disconnect did what was asked; it is no failure to report.
  if (!started && started.error() != START_CANCELLED_TEXT)
    log::gui().error("Auto-connect failed: {}", started.error());
}

}  // namespace vantrel::shell
