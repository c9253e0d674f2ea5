/*
 * Reads one set-up message: next-valid-id fills the next order id, managed-accounts fills the
 * account list, error messages give log lines only, and any other kind is logged as lost. Each
 * call counts its message, and set-up is done once both values are known or more than
 * SETUP_MESSAGE_LIMIT messages have been seen.
 */
#include "ibkr/setup.hpp"

#include <fmt/format.h>

#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/incoming_kinds.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/notice_codes.hpp"

namespace vantrel::ibkr {

Result<SetupStep> setup_step(SetupState& state, FieldReader& m) {
  SetupStep step;
  // A body with no readable message id takes the default branch and is logged as lost.
  switch (m.message_id().value_or(-1)) {
    case msg::NEXT_VALID_ID: {
      m.skip(2);
      auto id = m.next_int();
      if (!id) return err(std::move(id).error());
      state.next_order_id = *id;
      break;
    }
    case msg::MANAGED_ACCTS: {
      m.skip(2);
      auto accounts = m.next_string();
      if (!accounts) return err(std::move(accounts).error());
      state.accounts = std::move(accounts).value();
      break;
    }
    case msg::ERR_MSG: {
      auto e = decode_error_message(m);
      if (!e) {
        // An error message must never fail the connect; an unreadable one is reported as such.
        step.log =
            LogLine{spdlog::level::err, fmt::format("Error during account info: {}", e.error().display())};
      } else if (is_setup_notice_code(e->code)) {
        step.log = LogLine{spdlog::level::info, fmt::format("[{}] {}", e->code, e->message)};
      } else {
        step.log = LogLine{spdlog::level::err,
                           fmt::format("Error during account info: [{}] {}", e->code, e->message)};
      }
      break;
    }
    default:
      step.log = LogLine{spdlog::level::warn,
                         fmt::format("CONSUMING MESSAGE during connection setup: {} - THIS MESSAGE IS LOST!",
                                     message_kind_name(m))};
      break;
  }
  ++state.count;
  // Both values can arrive in two messages. The count cap stops set-up even if one of them never
  // comes.
  step.done = (state.next_order_id && state.accounts) || state.count > SETUP_MESSAGE_LIMIT;
  return step;
}

}  // namespace vantrel::ibkr
