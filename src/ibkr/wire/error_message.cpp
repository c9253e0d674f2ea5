#include "ibkr/wire/error_message.hpp"

namespace vantrel::ibkr {

Result<ErrorMessage> decode_error_message(FieldReader& msg) {
  ErrorMessage out;
  const bool new_layout = msg.server_version() >= ERROR_TIME_SERVER_VERSION;
  msg.skip(new_layout ? 1 : 2);  // message id (and the version of the old layout)
  auto id = msg.next_int();
  if (!id) return err(std::move(id).error());
  out.request_id = *id;
  auto code = msg.next_int();
  if (!code) return err(std::move(code).error());
  out.code = *code;
  auto text = msg.next_string();
  out.message = text ? std::move(text).value() : std::string("Unknown error");
  if (new_layout && msg.position() < msg.size()) {
    msg.skip();  // a field the system does not read
    // The time is for display only: a bad one must not cost the error message itself.
    if (msg.position() < msg.size()) {
      auto t = msg.next_long();
      if (t) out.time_ms = *t;
    }
  }
  return out;
}

}  // namespace vantrel::ibkr
