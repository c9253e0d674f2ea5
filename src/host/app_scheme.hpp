#pragma once
// The app:// scheme: the embedded page files, with their content type and policy.
#include <webkit2/webkit2.h>

namespace vantrel::host {

// The scheme's request handler; `data` is the host's weak pointer (weak_of).
void on_app_request(WebKitURISchemeRequest* request, gpointer data);

}  // namespace vantrel::host
