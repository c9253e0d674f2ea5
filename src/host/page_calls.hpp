#pragma once
// A call from the page, as WebKit's script message handler delivers it: read on the main thread,
// routed by the bridge with a responder that answers through the call's reply.
#include <webkit2/webkit2.h>

namespace vantrel::host {

// The "script-message-with-reply-received" handler; `data` is the host's weak pointer (weak_of).
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data);

}  // namespace vantrel::host
