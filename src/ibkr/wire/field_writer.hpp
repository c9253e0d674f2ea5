#pragma once
// One message being written, either way: fields as text, framed for the socket.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/wire/message_ids.hpp"

namespace vantrel::ibkr {

class FieldWriter {
 public:
  FieldWriter& push(std::int32_t v);      // decimal
  FieldWriter& push(std::int64_t v);      // decimal
  FieldWriter& push(bool v);              // "1" / "0"
  FieldWriter& push(std::string_view v);  // unchanged
  FieldWriter& push(const char* v) { return push(std::string_view(v)); }
  FieldWriter& push(const std::string& v) { return push(std::string_view(v)); }
  // Shortest digits that read back as the same value, never in exponent form: 0.0 "0", 100.0 "100",
  // 0.1 "0.1", 1e-7 "0.0000001". Non-finite values are written "inf", "-inf", "nan".
  FieldWriter& push_double(double v);
  FieldWriter& push_empty();  // absent optional text

  const std::vector<std::string>& fields() const { return fields_; }
  // Each field followed by NUL.
  std::string body() const;
  // 4-byte big-endian length, then the body.
  std::string frame() const;

 private:
  std::vector<std::string> fields_;
};

// The float text rule of push_double, usable on its own.
std::string format_double(double v);

// 4-byte big-endian length + body.
std::string frame_body(std::string_view body);

// "API\0" followed by the frame "v<min>..<max>" (no NUL inside the frame).
std::string handshake_bytes(int min_version = API_VERSION_MIN, int max_version = API_VERSION_MAX);

// "71", "2", client id and, above server version 72, the empty capabilities field.
FieldWriter start_api_message(std::int32_t client_id, int server_version);

}  // namespace vantrel::ibkr
