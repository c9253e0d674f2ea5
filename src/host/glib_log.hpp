#pragma once
// Forwards the log records of GLib, GTK and WebKit (in this process) into our logger, each under
// its own log domain as the target, at INFO and above.
#include <optional>

#include <spdlog/common.h>

namespace vantrel::host {

// The logger level of a GLib record level (one GLogLevelFlags bit); none below INFO.
std::optional<spdlog::level::level_enum> forwarded_level(int glib_level);

// Installs the forwarding writer; must run before gtk_init. Later calls do nothing.
void install_glib_log_forwarding();

}  // namespace vantrel::host
