#pragma once
// The fixed record the program hands to the host at start: identity, the main window, the page's
// policy, the embedded page files, the icon and the page's grants. Built once; never changed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/product.hpp"
#include "common/result.hpp"
#include "common/version.hpp"
#include "host/page_assets.hpp"
#include "host/permissions.hpp"

namespace vantrel::host {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string url = "index.html";
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool maximizable = true;
  bool always_on_top = false;
  bool visible = true;
  bool decorations = true;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  bool global_script_api = false;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
};

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  bool operator==(const Version&) const = default;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top down
};

struct AppContext {
  Config config;
  PageAssets assets;
  Icon default_window_icon;
  std::optional<Icon> app_icon;
  PackageInfo package_info;
  PermissionTables permissions;
};

inline constexpr const char* APP_VERSION = VERSION;
inline constexpr const char* APP_IDENTIFIER = "com.tarnwell.vantrel";
inline constexpr const char* CONTENT_SECURITY_POLICY =
    "default-src 'self'; style-src 'self' 'unsafe-inline';";
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8u * 1024u * 1024u;

// "0.1.0" into its numbers; none for anything that is not three dot-separated numbers with an
// optional "-pre" and "+build".
std::optional<Version> parse_version(std::string_view text);

// The 16x16 RGBA window icon, drawn in code.
Icon default_window_icon();

AppContext build_app_context(PageAssets assets);

// The body of the context thread.
AppContext context_thread_entry(PageAssets assets);

// Runs context_thread_entry on a thread with an 8 MiB stack and waits for it. The error is the
// fatal text: "unable to create thread with 8MiB stack: <system error>", or that building the
// context failed.
Result<AppContext, std::string> build_context_on_thread(PageAssets assets);

}  // namespace vantrel::host
