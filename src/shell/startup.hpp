#pragma once
// The first half of the program's start-up: colour decision, logger, command line, start-up line.
#include <optional>
#include <string_view>

#include "common/args.hpp"

namespace vantrel::shell {

// The webview host named in the start-up line.
inline constexpr std::string_view WEBVIEW_HOST_NAME = "GTK WebKit";
inline constexpr int STARTUP_FAILURE_EXIT_CODE = 101;

// Colour is on unless the value is set, valid UTF-8 and not empty (nullopt: variable unset).
bool colour_from_value(std::optional<std::string_view> no_color);
// The same decision for the process's NO_COLOR.
bool colour_from_env();

// Start-up, on the main thread before any other thread exists: decide colour, install the logger
// (refused: "Unable to install global subscriber" on standard error and exit
// STARTUP_FAILURE_EXIT_CODE), read the arguments, log "Starting Vantrel GUI (GTK WebKit)" at INFO under
// vantrel_gui. Returns the settings for the host application start.
Args start_up(int argc, char** argv);

}  // namespace vantrel::shell
