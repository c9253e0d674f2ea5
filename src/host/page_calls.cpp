#include "host/page_calls.hpp"

#include <memory>
#include <string>
#include <utility>

#include "host/app_impl.hpp"
#include "host/bridge.hpp"
#include "host/host_handles.hpp"
#include "host/reply.hpp"
#include "host/serve.hpp"

namespace vantrel::host {
namespace {

std::string string_property(JSCValue* object, const char* name, bool& ok) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  ok = v && jsc_value_is_string(v);
  if (ok) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v) g_object_unref(v);
  return out;
}

}  // namespace

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto impl = static_cast<std::weak_ptr<App::Impl>*>(data)->lock();
  if (!impl || !jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  bool cmd_ok = false, args_ok = false;
  std::string command = string_property(message, "cmd", cmd_ok);
  std::string args = string_property(message, "args", args_ok);
  if (!cmd_ok || !args_ok) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  CallOrigin origin;
  origin.window_label = impl->window_config.label;
  const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  origin.context = uri && is_app_uri(uri) ? ExecutionContext::local : ExecutionContext::remote;

  auto slot = std::make_shared<ReplySlot>(
      std::make_unique<PendingReply>(reply, jsc_value_get_context(message), impl->main), impl->main, command);
  // The calling window as this call's own handle: a close it asks for waits for this call's answer.
  origin.window = std::make_shared<HostWindow>(impl->window_config.label, impl, slot);
  shell::Responder respond = [slot](Reply r) { slot->answer(std::move(r)); };
  route_call(impl->context.permissions, impl->handler, *impl, std::move(command), std::move(args),
             std::move(origin), std::move(respond));
  return TRUE;
}

}  // namespace vantrel::host
