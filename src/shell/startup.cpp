/*
 * Decides whether log output is coloured from NO_COLOR, installs the logger, then parses the
 * command line and logs the start-up line.
 */
#include "shell/startup.hpp"

#include <cstdio>
#include <cstdlib>

#include "common/log.hpp"
#include "common/text.hpp"
#include "shell/cli.hpp"

namespace vantrel::shell {

bool colour_from_value(std::optional<std::string_view> no_color) {
  // Only a set, non-empty, valid UTF-8 value turns colour off: NO_COLOR=1 gives false, NO_COLOR=
  // gives true.
  return !no_color || no_color->empty() || !is_valid_utf8(*no_color);
}

bool colour_from_env() {
  const char* value = std::getenv("NO_COLOR");
  return colour_from_value(value ? std::optional<std::string_view>(value) : std::nullopt);
}

Args start_up(int argc, char** argv) {
  const bool colour = colour_from_env();
  if (!log::install(colour)) {
    std::fputs("Unable to install global subscriber\n", stderr);
    std::fflush(stderr);
    std::exit(STARTUP_FAILURE_EXIT_CODE);
  }
  Args args = parse_args(argc, argv);
  log::gui().info("Starting Vantrel GUI ({})", WEBVIEW_HOST_NAME);
  return args;
}

}  // namespace vantrel::shell
