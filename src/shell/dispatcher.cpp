#include "shell/dispatcher.hpp"

// GCC 12 reports Asio's coroutine frame allocator as mismatched new/delete once frames are inlined; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include <array>
#include <utility>

#include "runtime/task.hpp"
#include "shell/commands.hpp"
#include "shell/payloads.hpp"

namespace vantrel::shell {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

CommandArgs CommandArgs::parse(std::string_view json) {
  CommandArgs args;
  args.doc_.Parse(json.data(), json.size());
  args.is_object_ = !args.doc_.HasParseError() && args.doc_.IsObject();
  // A call without arguments may arrive as null or as nothing at all: treat both as {}.
  if (!args.is_object_ && (args.doc_.HasParseError() ? json.find_first_not_of(" \t\r\n") == std::string_view::npos
                                                     : args.doc_.IsNull())) {
    args.doc_.SetObject();
    args.is_object_ = true;
  }
  return args;
}

const rapidjson::Value* CommandArgs::find(std::string_view key) const {
  if (!is_object_) return nullptr;
  const auto it = doc_.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  return it == doc_.MemberEnd() ? nullptr : &it->value;
}

std::string CommandArgs::missing(std::string_view key, std::string_view command) const {
  return invalid_args_text(key, command,
                           is_object_ ? "required key missing" : "the arguments are not a JSON object");
}

Result<std::uint64_t, std::string> CommandArgs::u64(std::string_view key, std::string_view command) const {
  const auto* v = find(key);
  if (!v) return err(missing(key, command));
  // The parser types a number with a fraction or an exponent as a double, a negative one as signed,
  // and one beyond 2^64 - 1 as a double, so only true unsigned integers pass.
  if (!v->IsUint64()) return err(invalid_args_text(key, command, "expected an unsigned 64-bit integer"));
  return v->GetUint64();
}

Result<bool, std::string> CommandArgs::boolean(std::string_view key, std::string_view command) const {
  const auto* v = find(key);
  if (!v) return err(missing(key, command));
  if (!v->IsBool()) return err(invalid_args_text(key, command, "expected a boolean"));
  return v->GetBool();
}

Result<std::string, std::string> CommandArgs::text(std::string_view key, std::string_view command) const {
  const auto* v = find(key);
  if (!v) return err(missing(key, command));
  if (!v->IsString()) return err(invalid_args_text(key, command, "expected a string"));
  return std::string(v->GetString(), v->GetStringLength());
}

namespace {

using Answer = Result<std::string, std::string>;

Answer null_or_error(const Status& s) {
  if (s) return std::string("null");
  return err(s.error());
}

runtime::Async<Answer> run_connect(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                   const CommandArgs& args) {
  auto symbol = args.text("symbol", "connect");
  if (!symbol) co_return err(std::move(symbol).error());
  auto depth = args.u64("depth", "connect");
  if (!depth) co_return err(std::move(depth).error());
  co_return null_or_error(co_await connect(std::move(app), std::move(state), std::move(*symbol), *depth));
}

runtime::Async<Answer> run_set_depth(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                     const CommandArgs& args) {
  auto depth = args.u64("depth", "set_depth");
  if (!depth) co_return err(std::move(depth).error());
  co_return null_or_error(co_await set_depth(std::move(app), std::move(state), *depth));
}

runtime::Async<Answer> run_set_stats_visible(std::shared_ptr<AppState> state, const CommandArgs& args) {
  auto visible = args.boolean("visible", "set_stats_visible");
  if (!visible) co_return err(std::move(visible).error());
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

constexpr std::array<std::pair<std::string_view, Command>, 7> COMMANDS{{
    {"connect", Command::Connect},
    {"disconnect", Command::Disconnect},
    {"set_depth", Command::SetDepth},
    {"set_stats_visible", Command::SetStatsVisible},
    {"set_always_on_top", Command::SetAlwaysOnTop},
    {"get_state", Command::GetState},
    {"close_window", Command::CloseWindow},
}};

runtime::Async<Answer> run(Command command, std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                           std::shared_ptr<Window> window, std::string args_json) {
  const auto args = CommandArgs::parse(args_json);
  switch (command) {
    case Command::Connect:
      co_return co_await run_connect(std::move(app), std::move(state), args);
    case Command::Disconnect:
      co_await disconnect(std::move(app), std::move(state));
      co_return std::string("null");
    case Command::SetDepth:
      co_return co_await run_set_depth(std::move(app), std::move(state), args);
    case Command::SetStatsVisible:
      co_return co_await run_set_stats_visible(std::move(state), args);
    case Command::SetAlwaysOnTop:
      co_return co_await run_set_always_on_top(std::move(window), std::move(state), args);
    case Command::GetState:
      co_return to_json(co_await get_state(std::move(state)));
    case Command::CloseWindow:
      co_return null_or_error(co_await close_window(std::move(window)));
  }
  co_return err(std::string("unknown command"));
}

runtime::Async<void> command_task(Command command, std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                  Invoke invoke) {
  // The page's call must be answered exactly once, also if a body fails unexpectedly.
  Answer answer = err(std::string("command failed"));
  try {
    answer = co_await run(command, std::move(app), std::move(state), std::move(invoke.window),
                          std::move(invoke.args_json));
  } catch (const std::exception& e) {
    answer = err(std::string(e.what()));
  }
  if (invoke.respond) invoke.respond(std::move(answer));
}

}  // namespace

bool dispatch_command(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, Invoke invoke) {
  for (const auto& [name, command] : COMMANDS) {
    if (invoke.command == name) {
      runtime::spawn_detached(command_task(command, std::move(app), std::move(state), std::move(invoke)));
      return true;
    }
  }
  return false;
}

}  // namespace vantrel::shell
