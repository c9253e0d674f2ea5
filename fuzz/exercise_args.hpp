#pragma once

#include <string_view>

#include "shell/command_args.hpp"

// Every reader the commands use, so both argument targets reach the same decoding.
inline void exercise_command_args(std::string_view json) {
  const auto args = vantrel::shell::CommandArgs::parse(json);
  (void)args.text("symbol", "connect");
  (void)args.u64("depth", "connect");
  (void)args.boolean("visible", "set_stats_visible");
  (void)args.boolean("enabled", "set_always_on_top");
}
