/*
 * Maps the page's command names to the command bodies and runs each call as a detached task.
 * dispatch_command finds the name in COMMANDS and takes the call's ticket from state->calls on the
 * calling thread. The ticket is a disconnect ticket, a start ticket with a StartTurn for connect
 * and set_depth, or a plain one otherwise. It then spawns command_task, which runs run to parse
 * the argument JSON, decode the keys each command needs and call the body. Finally it ends the
 * turn and answers the page once, with JSON text or an error text.
 */
#include "shell/dispatcher.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "runtime/task.hpp"
#include "shell/commands.hpp"
#include "shell/payloads.hpp"

namespace vantrel::shell {

namespace {

using Answer = Result<std::string, std::string>;

// A successful Status answers the JSON literal null; a failed one forwards its error text.
Answer null_or_error(const Status& s) {
  if (s) return std::string("null");
  return err(s.error());
}

runtime::Async<Answer> run_connect(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                   const CommandArgs& args, std::uint64_t call) {
  // Keys are decoded in order, so a call with both symbol and depth wrong reports only symbol.
  auto symbol = args.text("symbol", "connect");
  if (!symbol) co_return err(std::move(symbol).error());
  auto depth = args.u64("depth", "connect");
  if (!depth) co_return err(std::move(depth).error());
  co_return null_or_error(co_await connect(std::move(app), std::move(state), std::move(*symbol), *depth, call));
}

runtime::Async<Answer> run_set_depth(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                     const CommandArgs& args, std::uint64_t call) {
  auto depth = args.u64("depth", "set_depth");
  if (!depth) co_return err(std::move(depth).error());
  co_return null_or_error(co_await set_depth(std::move(app), std::move(state), *depth, call));
}

runtime::Async<Answer> run_set_stats_visible(std::shared_ptr<AppState> state, const CommandArgs& args) {
  auto visible = args.boolean("visible", "set_stats_visible");
  if (!visible) co_return err(std::move(visible).error());
  // The body returns no Status, so this command always answers null once the flag decodes.
  co_await set_stats_visible(std::move(state), *visible);
  co_return std::string("null");
}

runtime::Async<Answer> run_set_always_on_top(std::shared_ptr<Window> window, std::shared_ptr<AppState> state,
                                             const CommandArgs& args) {
  auto enabled = args.boolean("enabled", "set_always_on_top");
  if (!enabled) co_return err(std::move(enabled).error());
  co_return null_or_error(co_await set_always_on_top(std::move(window), std::move(state), *enabled));
}

enum class Command { Connect, Disconnect, SetDepth, SetStatsVisible, SetAlwaysOnTop, GetState, CloseWindow };

// Scanned linearly by dispatch_command; names match exactly, so "Connect" or "connect " is not
// found.
constexpr std::array<std::pair<std::string_view, Command>, 7> COMMANDS{{
    {"connect", Command::Connect},
    {"disconnect", Command::Disconnect},
    {"set_depth", Command::SetDepth},
    {"set_stats_visible", Command::SetStatsVisible},
    {"set_always_on_top", Command::SetAlwaysOnTop},
    {"get_state", Command::GetState},
    {"close_window", Command::CloseWindow},
}};

runtime::Async<Answer> run(Command command, std::uint64_t call, std::shared_ptr<AppHandle> app,
                           std::shared_ptr<AppState> state, std::shared_ptr<Window> window, std::string args_json) {
  // Parsed for every command, including those that read no keys, but a malformed text only matters
  // once a getter is called.
  const auto args = CommandArgs::parse(args_json);
  switch (command) {
    case Command::Connect:
      co_return co_await run_connect(std::move(app), std::move(state), args, call);
    case Command::Disconnect:
      // disconnect returns nothing, so it always answers null.
      co_await disconnect(std::move(app), std::move(state), call);
      co_return std::string("null");
    case Command::SetDepth:
      co_return co_await run_set_depth(std::move(app), std::move(state), args, call);
    case Command::SetStatsVisible:
      co_return co_await run_set_stats_visible(std::move(state), args);
    case Command::SetAlwaysOnTop:
      co_return co_await run_set_always_on_top(std::move(window), std::move(state), args);
    case Command::GetState:
      co_return to_json(co_await get_state(std::move(state)));
    case Command::CloseWindow:
      co_return null_or_error(co_await close_window(std::move(window)));
  }
  // Reached only for a Command value outside the seven cases.
  co_return err(std::string("unknown command"));
}

// `turn` is a start call's turn, ended with the task at the latest (empty for the other commands).
runtime::Async<void> command_task(Command command, std::uint64_t call, StartTurn turn,
                                  std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                  Invoke invoke) {
  // The page's call must be answered exactly once, also if a body fails unexpectedly.
  Answer answer = err(std::string("command failed"));
  // An exception's what() text becomes the answer; other thrown types are not caught here.
  try {
    answer = co_await run(command, call, std::move(app), std::move(state), std::move(invoke.window),
                          std::move(invoke.args_json));
  } catch (const std::exception& e) {
    answer = err(std::string(e.what()));
  }
  // Ended before responding, whether the body returned or threw.
  turn.end();
  // With no respond callback set, the answer is dropped.
  if (invoke.respond) invoke.respond(std::move(answer));
}

}  // namespace

bool dispatch_command(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, Invoke invoke) {
  for (const auto& [name, command] : COMMANDS) {
    if (invoke.command == name) {
      // The call's place in the order is taken here, not in its task: the tasks may run in any order.
      const bool may_start = command == Command::Connect || command == Command::SetDepth;
      // The ticket is taken in dispatch order; disconnect compares its own ticket with
      // session_call to skip once a later start's session is in place.
      const std::uint64_t call = command == Command::Disconnect ? state->calls.next_disconnect()
                                 : may_start                    ? state->calls.next_start()
                                                                : state->calls.next();
      // The aliasing shared_ptr points at state->calls but shares ownership of state, so the
      // CallOrder lives as long as the turn.
      StartTurn turn =
          may_start ? StartTurn(std::shared_ptr<CallOrder>(state, &state->calls), call) : StartTurn();
      // Not awaited: dispatch_command returns true at once, and the answer arrives later through
      // invoke.respond.
      runtime::spawn_detached(
          command_task(command, call, std::move(turn), std::move(app), std::move(state), std::move(invoke)));
      return true;
    }
  }
  return false;
}

}  // namespace vantrel::shell
