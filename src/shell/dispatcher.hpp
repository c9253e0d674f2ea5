#pragma once
// The page's commands: recognised by name, decoded from their argument object, run as tasks.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "shell/app_state.hpp"
#include "shell/command_args.hpp"
#include "shell/host_api.hpp"

namespace vantrel::shell {

// Starts the command's task and returns true when the name is one of the seven (compared exactly);
// false otherwise, leaving the invoke unanswered so that the host rejects it with its not-found text.
// Runs on the host's main thread and never waits for the command.
bool dispatch_command(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state, Invoke invoke);

}  // namespace vantrel::shell
