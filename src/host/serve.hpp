#pragma once
// How the app's own scheme answers a request: pure, so every rule is testable without a webview.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "host/page_assets.hpp"

namespace vantrel::host {

inline constexpr std::string_view APP_SCHEME = "app";
inline constexpr std::string_view APP_ORIGIN = "app://localhost";

struct AssetResponse {
  std::string key;           // the table key that was served
  std::string content_type;  // "text/html", "text/javascript", "text/css"
  std::string body;
  std::optional<std::string> content_security_policy;  // only on HTML answers
};

// The request path as a table key: one trailing "/" dropped, percent-decoded, "/" + path, and
// "/index.html" for an empty path.
std::string key_for_path(std::string_view request_path);

// The key served for a request path: the key itself, else key + ".html", key + "/index.html",
// "/index.html"; none when the table holds none of them.
std::optional<std::string> resolve_key(const PageAssets& assets, std::string_view request_path);

std::string content_type_for(std::string_view key);

// `configured` extended with `hashes`: a directive that gets hashes is created when missing and
// gets "'self'" when it lacks it, then the hashes.
std::string page_policy(std::string_view configured, std::span<const PolicyHash> hashes);

// The whole answer for a request path, or the asset-not-found text.
Result<AssetResponse, std::string> serve_asset(const PageAssets& assets, std::string_view configured_policy,
                                               std::string_view request_path);

// Whether `uri` belongs to app://localhost (any path), the only place the window may go.
bool is_app_uri(std::string_view uri);

}  // namespace vantrel::host
