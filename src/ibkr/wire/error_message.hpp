#pragma once
// The gateway's error message (id 4) at both layouts: below server version 194 it carries a version
// field first; from 194 the request id follows the message id and an error time comes last.
#include <cstdint>
#include <optional>
#include <string>

#include "ibkr/error.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {

struct ErrorMessage {
  std::int32_t request_id = -1;
  std::int32_t code = 0;
  std::string message;
  std::optional<std::int64_t> time_ms;

  bool operator==(const ErrorMessage&) const = default;
};

// Reads from the start of msg (field 0 is "4"). A missing text reads "Unknown error"; a missing or
// unreadable time reads as no time.
Result<ErrorMessage> decode_error_message(FieldReader& msg);

}  // namespace vantrel::ibkr
