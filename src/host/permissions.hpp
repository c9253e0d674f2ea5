#pragma once
// Which of the host's own operations a page may call. The program's own commands are outside
// this: they never pass a permission check.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace vantrel::host {

// Where a calling page comes from: the app's own files, or anywhere else.
enum class ExecutionContext { local, remote };

struct GrantRecord {
  ExecutionContext context = ExecutionContext::local;
  std::vector<std::string> windows;   // glob patterns over window labels
  std::vector<std::string> webviews;  // glob patterns over webview labels
  std::vector<std::string> scope;

  bool operator==(const GrantRecord&) const = default;
};

// (plug-in, operation), e.g. ("window", "close").
using OperationKey = std::pair<std::string, std::string>;
using GrantTable = std::map<OperationKey, std::vector<GrantRecord>>;

// The resolved grants: what the check reads. Built once; never changed at run time.
struct PermissionTables {
  GrantTable allowed;
  GrantTable denied;
  std::map<OperationKey, std::vector<std::string>> operation_scopes;
  std::vector<std::string> global_scope;
};

// The default permission set of one of the host's built-in plug-ins, as the operations it allows.
struct PluginDefaults {
  std::string_view plugin;
  std::span<const std::string_view> operations;
};

std::span<const PluginDefaults> builtin_default_sets();

// The window operations granted on top of the window plug-in's default set.
std::span<const OperationKey> added_window_operations();

// Every default set plus the added window operations, one grant record each: the main window,
// local pages only.
PermissionTables resolve_grants();

// Ok when `tables` hold a matching grant for this call and no denial; otherwise the text that
// rejects the page's call.
Status check_permission(const PermissionTables& tables, std::string_view plugin, std::string_view operation,
                        std::string_view window_label, ExecutionContext origin);

// A page names a host operation as "plugin:<plug-in>|<operation>"; anything else is a command.
inline constexpr std::string_view HOST_OPERATION_PREFIX = "plugin:";
bool is_host_operation(std::string_view name);
// The (plug-in, operation) of a host operation name; empty parts when it is malformed.
OperationKey split_host_operation(std::string_view name);

}  // namespace vantrel::host
