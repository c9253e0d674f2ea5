/*
 * Decides where the web view may go and builds the page's address: WebKit's policy signal refuses
 * new-window actions and any navigation whose address is missing or outside the app origin, and
 * the create signal returns no view.
 */
#include "host/navigation.hpp"

#include "host/serve.hpp"

namespace vantrel::host {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves every other decision type, and allowed navigations, to WebKit's default handling.
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

std::string page_uri(const std::string& url) {
  if (is_app_uri(url)) return url;
  // Both "index.html" and "/index.html" become APP_ORIGIN followed by "/index.html"; an address
  // already on the app origin is kept whole.
  return std::string(APP_ORIGIN) + "/" + (url.starts_with('/') ? url.substr(1) : url);
}

}  // namespace vantrel::host
