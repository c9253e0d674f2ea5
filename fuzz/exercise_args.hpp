#pragma once

#include <cstdlib>
#include <string_view>

#include "common/text.hpp"
#include "shell/command_args.hpp"

// Every reader the commands use, so both argument targets reach the same decoding.
inline void exercise_command_args(std::string_view json) {
  const auto args = vantrel::shell::CommandArgs::parse(json);
  // A text handed to a command is valid UTF-8, whatever escapes the JSON held.
  if (auto symbol = args.text("symbol", "connect"); symbol && !vantrel::is_valid_utf8(*symbol)) std::abort();
  (void)args.u64("depth", "connect");
  (void)args.boolean("visible", "set_stats_visible");
  (void)args.boolean("enabled", "set_always_on_top");
}
