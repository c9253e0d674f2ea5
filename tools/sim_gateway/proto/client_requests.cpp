/*
 * Reads a client frame with a reader bound to the negotiated server version: the message id, then
 * only the fields the simulator acts on, skipping the rest by count. Which fields exist depends on
 * the version, so each gated read or skip must match the sender's layout; one miscount shifts
 * every later field into the wrong slot.
 */
#include "proto/client_requests.hpp"

#include "ibkr/codec/read_field.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::gateway_proto {
namespace msg = ibkr::msg;
using ibkr::Error;
using ibkr::FieldReader;

ibkr::Result<ClientRequest> decode_client_request(const std::vector<std::string>& fields, int sv) {
  FieldReader m(fields, sv);
  ClientRequest out;
  VANTREL_READ(out.message_id, m.next_int());
  switch (out.message_id) {
    case msg::REQ_CONTRACT_DATA:
      m.skip();  // version
      if (sv >= ibkr::CONTRACT_DATA_REQUEST_ID_SERVER_VERSION) VANTREL_READ(out.request_id, m.next_int());
      if (sv >= ibkr::CONTRACT_ID_SERVER_VERSION) m.skip();  // contract id
      VANTREL_READ(out.symbol, m.next_string());
      return out;
    case msg::REQ_MKT_DEPTH:
      m.skip();
      VANTREL_READ(out.request_id, m.next_int());
      if (sv >= ibkr::TRADING_CLASS_SERVER_VERSION) m.skip();  // contract id
      VANTREL_READ(out.symbol, m.next_string());
      // Six contract fields up to the exchange, then the primary exchange only at versions that
      // send it.
      m.skip(6);  // security type .. exchange
      if (sv >= ibkr::DEPTH_PRIMARY_EXCHANGE_SERVER_VERSION) m.skip();
      m.skip(2);  // currency, local symbol
      if (sv >= ibkr::TRADING_CLASS_SERVER_VERSION) m.skip();
      VANTREL_READ(out.rows, m.next_int());
      if (sv >= ibkr::SMART_DEPTH_SERVER_VERSION) VANTREL_READ(out.smart_depth, m.next_bool());
      return out;
    case msg::CANCEL_MKT_DEPTH:
    case msg::CANCEL_MKT_DATA:
      m.skip();
      VANTREL_READ(out.request_id, m.next_int());
      // The trailing smart-depth flag is read only when the frame still has a field, so a shorter
      // cancel decodes with smart_depth false.
      if (out.message_id == msg::CANCEL_MKT_DEPTH && sv >= ibkr::SMART_DEPTH_SERVER_VERSION &&
          m.position() < m.size()) {
        VANTREL_READ(out.smart_depth, m.next_bool());
      }
      return out;
    case msg::REQ_MKT_DATA:
      m.skip();
      VANTREL_READ(out.request_id, m.next_int());
      m.skip();  // contract id
      VANTREL_READ(out.symbol, m.next_string());
      m.skip(11);  // security type .. delta-neutral flag
      VANTREL_READ(out.generic_ticks, m.next_string());
      return out;
    case msg::REQ_TICK_BY_TICK_DATA:
      // Unlike the other requests, no version field follows the id: the request id comes first.
      VANTREL_READ(out.request_id, m.next_int());
      m.skip();
      VANTREL_READ(out.symbol, m.next_string());
      m.skip(10);  // security type .. trading class
      VANTREL_READ(out.tick_type, m.next_string());
      return out;
    case msg::CANCEL_TICK_BY_TICK_DATA:
      VANTREL_READ(out.request_id, m.next_int());
      return out;
    default:
      // Unknown ids are refused rather than skipped, so the caller can tell them from a malformed
      // frame.
      return vantrel::err(Error::not_implemented());
  }
}

}  // namespace vantrel::gateway_proto
