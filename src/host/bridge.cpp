/*
 * Routes one call from a page. A name that is a host operation is split into a plugin and an
 * operation name, checked against the permission tables for the caller's window label and context,
 * and then run by run_host_operation. Any other name goes to the program's command handler,
 * through a responder that lets only the first answer through. Args wraps the argument JSON so
 * that each operation can refuse a member holding text that is not UTF-8, or nesting too deep,
 * before reading it. Each answer is JSON text, with "null" for operations that return nothing, or
 * an error message.
 */
#include "host/bridge.hpp"

#include <atomic>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/json_args.hpp"

namespace vantrel::host {
namespace {

using shell::Reply;

Reply bad_args(const OperationKey& op, std::string_view key, std::string_view reason) {
  return err(fmt::format("invalid args `{}` for {}.{}: {}", key, op.first, op.second, reason));
}

struct Args {
  ArgumentObject object;
  explicit Args(std::string_view json) : object(parse_argument_object(json)) {}
  // The member, or nullptr when it is missing or the text is no object.
  const rapidjson::Value* get(const char* key) const {
    MemberFault fault;
    return object.find(key, fault);
  }
  // Refuses a member that holds text that is not UTF-8 or nests too deep, whatever its type.
  Reply check(const OperationKey& op, const char* key) const {
    MemberFault fault;
    object.find(key, fault);
    if (fault == MemberFault::not_utf8) return bad_args(op, key, NOT_UTF8_REASON);
    if (fault == MemberFault::too_deep) return bad_args(op, key, TOO_DEEP_REASON);
    return std::string();
  }
};

std::string to_json(const rapidjson::Value& v) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  v.Accept(w);
  return {buf.GetString(), buf.GetSize()};
}

Reply from_status(Status s) {
  // Success carries the JSON literal null, the page's answer for operations without a value.
  if (s) return std::string("null");
  return err(std::move(s.error()));
}

// Allows only ASCII letters, digits and - / : _, and refuses the empty name: "app:ready" passes,
// while "app ready" fails at the space.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// On success the checked name is left in out and the reply is an empty success. The fault check
// runs before the type check, so a bad member is reported with its own reason.
Reply event_name(const OperationKey& op, const Args& args, std::string& out) {
  if (auto r = args.check(op, "event"); !r) return r;
  const auto* v = args.get("event");
  if (!v || !v->IsString()) return bad_args(op, "event", "expected a string");
  out.assign(v->GetString(), v->GetStringLength());
  if (!valid_event_name(out)) return bad_args(op, "event", "expected letters, digits, '-', '/', ':' or '_'");
  return std::string();
}

}  // namespace

std::string command_not_found(std::string_view command) {
  return fmt::format("command {} not found", command);
}

void route_call(const PermissionTables& permissions, const CommandHandler& handler, HostEnvironment& env,
                std::string command, std::string args_json, CallOrigin origin, shell::Responder respond) {
  if (is_host_operation(command)) {
    OperationKey op = split_host_operation(command);
    // A command whose plugin part comes back empty is refused before any permission lookup.
    if (op.first.empty()) {
      respond(err(fmt::format("{} is not a host operation", command)));
      return;
    }
    if (auto allowed =
            check_permission(permissions, op.first, op.second, origin.window_label, origin.context);
        !allowed) {
      respond(err(std::move(allowed.error())));
      return;
    }
    run_host_operation(env, op, args_json, origin, respond);
    return;
  }
  // The handler may drop the invoke unanswered (a name it does not know); answer exactly once.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  shell::Responder once = [flag, respond](Reply r) {
    if (!flag->exchange(true)) respond(std::move(r));
  };
  // Copied because command is moved into the Invoke but is still needed for the not-found message.
  std::string name = command;
  bool taken = false;
  if (handler) {
    taken = handler(shell::Invoke{std::move(command), std::move(args_json), std::move(origin.window), once});
  }
  // When the handler declines, the page is told the command was not found. If the handler had
  // already answered through once, this second answer is dropped.
  if (!taken) once(err(command_not_found(name)));
}

void run_host_operation(HostEnvironment& env, const OperationKey& op, std::string_view args_json,
                        const CallOrigin& origin, const shell::Responder& respond) {
  Args args(args_json);
  const auto& [plugin, name] = op;
  std::string event;
  if (plugin == "event" && name == "listen") {
    if (auto r = event_name(op, args, event); !r) return respond(std::move(r));
    const auto* id = args.get("handler");
    if (!id || !id->IsUint()) return respond(bad_args(op, "handler", "expected an unsigned integer"));
    // The handler id is echoed back: {"event":"tick","handler":7} is answered with "7".
    return respond(std::to_string(id->GetUint()));
  }
  if (plugin == "event" && name == "unlisten") {
    if (auto r = event_name(op, args, event); !r) return respond(std::move(r));
    return respond(std::string("null"));
  }
  if (plugin == "event" && name == "emit") {
    if (auto r = event_name(op, args, event); !r) return respond(std::move(r));
    // The payload may be any JSON type but is still checked for faults. A missing payload is
    // emitted as null.
    if (auto r = args.check(op, "payload"); !r) return respond(std::move(r));
    const auto* payload = args.get("payload");
    return respond(from_status(env.emit(event, payload ? to_json(*payload) : std::string("null"))));
  }
  if (plugin == "window" && name == "set_title") {
    if (auto r = args.check(op, "value"); !r) return respond(std::move(r));
    const auto* v = args.get("value");
    if (!v || !v->IsString()) return respond(bad_args(op, "value", "expected a string"));
    return respond(
        from_status(env.set_title(origin.window_label, std::string(v->GetString(), v->GetStringLength()))));
  }
  if (plugin == "window" && name == "set_always_on_top") {
    // No fault check is needed here: a member that is not a boolean is refused by IsBool, and a
    // boolean holds no text or nesting.
    const auto* v = args.get("value");
    if (!v || !v->IsBool()) return respond(bad_args(op, "value", "expected a boolean"));
    return respond(from_status(env.set_always_on_top(origin.window_label, v->GetBool())));
  }
  if (plugin == "window" && name == "close") {
    // The answer is sent before close is asked to act, so the page receives it even though its
    // window is going away.
    respond(std::string("null"));
    (void)env.close(origin.window_label);  // the page already has its answer
    return;
  }
  // Reached by granted operations that none of the branches above handle.
  respond(err(fmt::format("{}.{} is not offered by this host", plugin, name)));
}

}  // namespace vantrel::host
