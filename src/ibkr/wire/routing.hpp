#pragma once
// Where the request id stands in each incoming message kind that the system's requests receive.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ibkr/wire/response.hpp"

namespace vantrel::ibkr {

// The request id of msg, read without moving its position; none for kinds that carry none, for unknown
// kinds and when the field is missing or no integer.
std::optional<std::int32_t> routed_request_id(const ResponseMessage& msg);

// What the reader needs of a body without splitting it: the same message id and request id as the
// ResponseMessage split_body makes of it, and the number of its fields. The UTF-8 repair never makes
// an integer of a field or a field of none, so the raw bytes give the same answers.
struct BodyRouting {
  std::optional<int> message_id;
  std::optional<std::int32_t> request_id;
  std::size_t fields = 0;

  bool operator==(const BodyRouting&) const = default;
};
BodyRouting body_routing(std::string_view body, int server_version);

}  // namespace vantrel::ibkr
