#pragma once
// Where the view may go: only the app's own origin, and never into a new window.
#include <string>

#include <webkit2/webkit2.h>

namespace vantrel::host {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer);
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);

// The configured page as an app:// address.
std::string page_uri(const std::string& url);

}  // namespace vantrel::host
