#pragma once
// The set-up after the start-API message: what each message tells and when to stop reading them.
#include <cstdint>
#include <optional>
#include <string>

#include "ibkr/error.hpp"
#include "ibkr/log_line.hpp"
#include "ibkr/wire/field_reader.hpp"

namespace vantrel::ibkr {

// The set-up's knowledge so far.
struct SetupState {
  int count = 0;
  std::optional<std::int32_t> next_order_id;
  std::optional<std::string> accounts;
};
struct SetupStep {
  bool done = false;           // stop reading set-up messages
  std::optional<LogLine> log;  // the line this message gives
};
// Handles one set-up message, read from its start (counts it) in place. An error ends the connect.
Result<SetupStep> setup_step(SetupState& state, FieldReader& msg);
// The same on a copy of msg.
inline Result<SetupStep> setup_step(SetupState& state, const FieldReader& msg) {
  FieldReader copy = msg;
  return setup_step(state, copy);
}

}  // namespace vantrel::ibkr
