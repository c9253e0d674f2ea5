/*
 * Maps a request path on the app scheme to an entry of the page's asset table and builds the
 * answer: the body, a content type by suffix and, for HTML, a Content-Security-Policy made of the
 * configured policy plus that page's script and style hashes. serve_asset chains key_for_path,
 * resolve_key, the table read and page_policy; is_app_uri decides which URIs belong to the app's
 * own origin.
 */
#include "host/serve.hpp"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "common/text.hpp"

namespace vantrel::host {
namespace {

// Value of one hex digit in either case, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed escapes stay as written.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the '%': "%4" at the end and "%zz" are copied unchanged, while
    // "a%41" becomes "aA".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool has_key(const PageAssets& assets, std::string_view key) {
  return std::any_of(assets.files.begin(), assets.files.end(),
                     [&](const AssetFile& f) { return f.key == key; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ';' into directives and each directive on whitespace, the first token being its name:
// "default-src 'self'; img-src *" gives default-src ['self'] and img-src ['*']; empty parts such
// as ";;" are skipped.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    auto semi = policy.find(';');
    std::string_view part = trim(policy.substr(0, semi));
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    if (part.empty()) continue;
    Directive d;
    while (!part.empty()) {
      auto sp = std::find_if(part.begin(), part.end(),
                             [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
      std::string token(part.begin(), sp);
      part = trim(part.substr(static_cast<std::size_t>(sp - part.begin())));
      if (d.name.empty()) {
        d.name = std::move(token);
      } else {
        d.sources.push_back(std::move(token));
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

void extend(std::vector<Directive>& policy, std::string_view name, const std::vector<std::string>& sources) {
  // With no sources the policy stays as it was, so neither the directive nor 'self' is added.
  if (sources.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(), [&](const Directive& d) { return d.name == name; });
  if (it == policy.end()) {
    policy.push_back({std::string(name), {}});
    it = policy.end() - 1;
  }
  // Appends only sources not yet present, so 'self' and repeated hashes appear once, after the
  // sources already there.
  auto add = [&](const std::string& s) {
    if (std::find(it->sources.begin(), it->sources.end(), s) == it->sources.end()) it->sources.push_back(s);
  };
  add("'self'");
  for (const auto& s : sources) add(s);
}

}  // namespace

std::string key_for_path(std::string_view request_path) {
  std::string_view p = request_path;
  // The trailing slash goes before decoding, so "/docs/" and "/docs" both give "/docs", "" and "/"
  // give "/index.html", and "/a%20b" gives "/a b".
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string decoded = percent_decode(p);
  std::string_view path = decoded;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) return "/index.html";
  return "/" + std::string(path);
}

std::optional<std::string> resolve_key(const PageAssets& assets, std::string_view request_path) {
  std::string key = key_for_path(request_path);
  // "/docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html"; any unknown path
  // falls back to the index page, and none comes back only when the table lacks that too.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (has_key(assets, candidate)) return candidate;
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key) {
  if (key.ends_with(".html")) return "text/html";
  if (key.ends_with(".js")) return "text/javascript";
  if (key.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

std::string page_policy(std::string_view configured, std::span<const PolicyHash> hashes) {
  auto policy = parse_policy(configured);
  std::vector<std::string> scripts, styles;
  // Hashes of any kind other than script go to style-src.
  for (const auto& h : hashes) (h.kind == HashKind::script ? scripts : styles).emplace_back(h.source);
  extend(policy, "script-src", scripts);
  extend(policy, "style-src", styles);
  std::string out;
  for (const auto& d : policy) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) out += " " + s;
  }
  return out;
}

Result<AssetResponse, std::string> serve_asset(const PageAssets& assets, std::string_view configured_policy,
                                               std::string_view request_path) {
  auto key = resolve_key(assets, request_path);
  // The error names the normalized key, not the fallbacks that were tried.
  if (!key) return err("asset not found: " + key_for_path(request_path));
  auto body = assets.get(*key);
  if (!body) return err("asset could not be read: " + *key);
  AssetResponse r{*key, content_type_for(*key), std::move(*body), std::nullopt};
  if (key->ends_with(".html"))
    r.content_security_policy = page_policy(configured_policy, assets.hashes(*key));
  return r;
}

bool is_app_uri(std::string_view uri) {
  auto colon = uri.find("://");
  if (colon == std::string_view::npos || !iequals_ascii(uri.substr(0, colon), APP_SCHEME)) return false;
  std::string_view rest = uri.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return iequals_ascii(authority, "localhost");
}

}  // namespace vantrel::host
