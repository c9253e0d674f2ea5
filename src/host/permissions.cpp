/*
 * Builds the permission tables and decides whether a plugin operation may run for a window label
 * and execution context. Every built-in default operation, plus three window operations, is
 * allowed to local pages on windows matching the pattern "main". A call passes only when no deny
 * record and at least one allow record match its operation, context and window. Window patterns
 * are shell globs tested with fnmatch. Host operation names are a prefix followed by plugin and
 * operation separated by '|'.
 */
#include "host/permissions.hpp"

#include <fnmatch.h>

#include <array>

#include <fmt/format.h>

namespace vantrel::host {
namespace {

using namespace std::string_view_literals;

constexpr std::array APP_OPS{"name"sv,         "identifier"sv,        "version"sv,        "package_kind"sv,
                             "host_version"sv, "register_listener"sv, "remove_listener"sv};
constexpr std::array EVENT_OPS{"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};
constexpr std::array IMAGE_OPS{"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};
constexpr std::array MENU_OPS{"new"sv,
                              "default_menu"sv,
                              "append"sv,
                              "prepend"sv,
                              "insert"sv,
                              "remove"sv,
                              "remove_at"sv,
                              "items"sv,
                              "get"sv,
                              "text"sv,
                              "set_text"sv,
                              "is_enabled"sv,
                              "set_enabled"sv,
                              "is_checked"sv,
                              "set_checked"sv,
                              "set_icon"sv,
                              "accelerator"sv,
                              "set_accelerator"sv,
                              "popup"sv,
                              "set_as_app_menu"sv,
                              "set_as_window_menu"sv,
                              "set_as_help_menu"sv};
constexpr std::array PATH_OPS{"resolve_directory"sv, "resolve"sv,  "join"sv,    "normalize"sv,
                              "dirname"sv,           "basename"sv, "extname"sv, "is_absolute"sv};
constexpr std::array RESOURCES_OPS{"close"sv};
constexpr std::array TRAY_OPS{"new"sv,
                              "get_by_id"sv,
                              "list"sv,
                              "remove_by_id"sv,
                              "set_icon"sv,
                              "set_menu"sv,
                              "set_tooltip"sv,
                              "set_title"sv,
                              "set_visible"sv,
                              "set_menu_on_left_click"sv,
                              "set_icon_template"sv};
constexpr std::array WEBVIEW_OPS{"list_webviews"sv, "position"sv, "size"sv, "toggle_devtools"sv};
constexpr std::array WINDOW_OPS{"list_windows"sv,    "available_monitors"sv, "primary_monitor"sv,
                                "current_monitor"sv, "monitor_from_point"sv, "cursor_position"sv,
                                "inner_position"sv,  "outer_position"sv,     "inner_size"sv,
                                "outer_size"sv,      "scale_factor"sv,       "title"sv,
                                "theme"sv,           "is_always_on_top"sv,   "is_closable"sv,
                                "is_decorated"sv,    "is_enabled"sv,         "is_focused"sv,
                                "is_fullscreen"sv,   "is_maximizable"sv,     "is_maximized"sv,
                                "is_minimizable"sv,  "is_minimized"sv,       "is_resizable"sv,
                                "is_visible"sv,      "toggle_maximize"sv};

// Nine plugins, each paired with its operation list; resolve_grants gives every plugin-operation
// pair one allow record.
const std::array<PluginDefaults, 9> defaults{{
    {"app", APP_OPS},
    {"event", EVENT_OPS},
    {"image", IMAGE_OPS},
    {"menu", MENU_OPS},
    {"path", PATH_OPS},
    {"resources", RESOURCES_OPS},
    {"tray", TRAY_OPS},
    {"webview", WEBVIEW_OPS},
    {"window", WINDOW_OPS},
}};

const std::array<OperationKey, 3>& added() {
  // Built once, on the first call, and the same array is returned afterwards.
  static const std::array<OperationKey, 3> ops{{
      {"window", "close"},
      {"window", "set_always_on_top"},
      {"window", "set_title"},
  }};
  return ops;
}

bool glob_matches(const std::string& pattern, std::string_view label) {
  // The label is copied to get NUL-terminated text; with flags 0, '*' also matches '/' and a
  // leading '.', and any nonzero result, an error included, counts as no match.
  return fnmatch(pattern.c_str(), std::string(label).c_str(), 0) == 0;
}

bool record_matches(const GrantRecord& r, std::string_view window_label, ExecutionContext origin) {
  // The context must be equal; then any one window pattern is enough, and a record with no
  // patterns matches nothing.
  if (r.context != origin) return false;
  for (const auto& p : r.windows) {
    if (glob_matches(p, window_label)) return true;
  }
  return false;
}

bool any_matches(const GrantTable& table, const OperationKey& key, std::string_view label,
                 ExecutionContext origin) {
  auto it = table.find(key);
  // An operation absent from the table matches no record.
  if (it == table.end()) return false;
  for (const auto& r : it->second) {
    if (record_matches(r, label, origin)) return true;
  }
  return false;
}

}  // namespace

std::span<const PluginDefaults> builtin_default_sets() { return defaults; }

std::span<const OperationKey> added_window_operations() { return added(); }

PermissionTables resolve_grants() {
  const GrantRecord main_window{ExecutionContext::local, {"main"}, {}, {}};
  PermissionTables tables;
  for (const auto& set : defaults) {
    for (auto op : set.operations) {
      tables.allowed[{std::string(set.plugin), std::string(op)}].push_back(main_window);
    }
  }
  for (const auto& key : added()) {
    auto& records = tables.allowed[key];
    // Only when no record exists yet, so a key that is also among the defaults keeps one record
    // instead of two.
    if (records.empty()) records.push_back(main_window);
  }
  return tables;
}

Status check_permission(const PermissionTables& tables, std::string_view plugin, std::string_view operation,
                        std::string_view window_label, ExecutionContext origin) {
  OperationKey key{std::string(plugin), std::string(operation)};
  // A matching deny record refuses even when an allow record matches too. Example: window.close
  // from a local page on window "main" passes; on window "settings" it fails, since "main" matches
  // only that label.
  if (!any_matches(tables.denied, key, window_label, origin) &&
      any_matches(tables.allowed, key, window_label, origin)) {
    return {};
  }
  // Remote callers get a message without the window label.
  if (origin != ExecutionContext::local) {
    return err(fmt::format("{}.{} not allowed for this origin", plugin, operation));
  }
  return err(fmt::format("{}.{} not allowed on window {}", plugin, operation, window_label));
}

bool is_host_operation(std::string_view name) { return name.starts_with(HOST_OPERATION_PREFIX); }

OperationKey split_host_operation(std::string_view name) {
  // An empty key marks a malformed name: no prefix, no '|', or an empty plugin or operation. After
  // the prefix, "window|close" gives window and close; only the first '|' splits, so "a|b|c" gives
  // a and "b|c".
  if (!is_host_operation(name)) return {};
  name.remove_prefix(HOST_OPERATION_PREFIX.size());
  auto bar = name.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return {};
  return {std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

}  // namespace vantrel::host
