#pragma once
// Where the request id stands in each incoming message kind that the system's requests receive.
#include <cstdint>
#include <optional>

#include "ibkr/wire/response.hpp"

namespace vantrel::ibkr {

// The request id of msg, read without moving its position; none for kinds that carry none, for unknown
// kinds and when the field is missing or no integer.
std::optional<std::int32_t> routed_request_id(const ResponseMessage& msg);

}  // namespace vantrel::ibkr
