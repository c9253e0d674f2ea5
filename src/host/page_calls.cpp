#include "host/page_calls.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/app_impl.hpp"
#include "host/bridge.hpp"
#include "host/host_handles.hpp"
#include "host/reply.hpp"
#include "host/serve.hpp"

namespace vantrel::host {
namespace {

// UTF-16 code units of valid UTF-8 text: one per character, two for those beyond U+FFFF.
std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char b : utf8) {
    const auto c = static_cast<unsigned char>(b);
    units += (c & 0xC0) != 0x80;
    units += c >= 0xF0;
  }
  return units;
}

// The string property `name` whole, or nullopt when it is no string or not valid text. WebKit's
// conversion keeps a NUL but ends early at a lone surrogate; the string's own length tells.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    JSCValue* length = jsc_value_object_get_property(v, "length");
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    std::string_view text(data ? data : "", size);
    if (length && is_glib_text(text) &&
        static_cast<double>(utf16_length(text)) == jsc_value_to_double(length)) {
      out.emplace(text);
    }
    if (length) g_object_unref(length);
    if (bytes) g_bytes_unref(bytes);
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
  auto command = string_property(message, "cmd");
  auto args = string_property(message, "args");
  if (!command || !args) {
    webkit_script_message_reply_return_error_message(reply, "malformed call");
    return TRUE;
  }
  CallOrigin origin;
  origin.window_label = impl->window_config.label;
  const char* uri = impl->view ? webkit_web_view_get_uri(impl->view) : nullptr;
  origin.context = uri && is_app_uri(uri) ? ExecutionContext::local : ExecutionContext::remote;

  auto slot = std::make_shared<ReplySlot>(
      std::make_unique<PendingReply>(reply, jsc_value_get_context(message), impl->main, impl->page_life), impl->main, *command);
  // The calling window as this call's own handle: a close it asks for waits for this call's answer.
  origin.window = std::make_shared<HostWindow>(impl->window_config.label, impl, slot);
  shell::Responder respond = [slot](Reply r) { slot->answer(std::move(r)); };
  route_call(impl->context.permissions, impl->handler, *impl, std::move(*command), std::move(*args),
             std::move(origin), std::move(respond));
  return TRUE;
}

}  // namespace vantrel::host
