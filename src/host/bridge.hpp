#pragma once
// The native half of the script bridge, free of GTK: it routes one call from a page either to a
// host operation (after the permission check) or to the program's command handler (unchecked).
//
// Flow: the webview glue reads a call on the main thread and passes it to route_call() with a
// responder that may be called from any thread; exactly one answer reaches the page.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "host/permissions.hpp"
#include "shell/host_api.hpp"

namespace vantrel::host {

using CommandHandler = std::function<bool(shell::Invoke)>;

// Where a call came from.
struct CallOrigin {
  std::string window_label;
  ExecutionContext context = ExecutionContext::local;
  std::shared_ptr<shell::Window> window;
};

// What the host's own operations act on; called on the main thread, after the check.
class HostEnvironment {
 public:
  virtual ~HostEnvironment() = default;
  virtual Status emit(std::string_view event, std::string json) = 0;
  virtual Status set_title(const std::string& window_label, std::string title) = 0;
  virtual Status set_always_on_top(const std::string& window_label, bool enabled) = 0;
  // Closes once the answer already given has gone out.
  virtual Status close(const std::string& window_label) = 0;
};

std::string command_not_found(std::string_view command);

void route_call(const PermissionTables& permissions, const CommandHandler& handler, HostEnvironment& env,
                std::string command, std::string args_json, CallOrigin origin, shell::Responder respond);

// Carries out an allowed host operation: event listen/unlisten/emit, window close, set title and
// set always-on-top. Others that are granted answer that this host does not offer them.
void run_host_operation(HostEnvironment& env, const OperationKey& op, std::string_view args_json,
                        const CallOrigin& origin, const shell::Responder& respond);

}  // namespace vantrel::host
