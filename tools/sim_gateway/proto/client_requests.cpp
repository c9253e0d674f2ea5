#include "proto/client_requests.hpp"

#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/response.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::gateway_proto {
namespace msg = ibkr::msg;
using ibkr::Error;
using ibkr::ResponseMessage;

namespace {

// Reads into out or returns the reader's error.
#define READ_OR_RETURN(out, expr)                        \
  do {                                                   \
    auto r_ = (expr);                                    \
    if (!r_) return vantrel::err(std::move(r_).error()); \
    out = std::move(r_).value();                         \
  } while (0)

}  // namespace

ibkr::Result<ClientRequest> decode_client_request(const std::vector<std::string>& fields, int sv) {
  ResponseMessage m(fields, sv);
  ClientRequest out;
  READ_OR_RETURN(out.message_id, m.next_int());
  switch (out.message_id) {
    case msg::REQ_CONTRACT_DATA:
      m.skip();  // version
      if (sv >= ibkr::CONTRACT_DATA_REQUEST_ID_SERVER_VERSION) READ_OR_RETURN(out.request_id, m.next_int());
      if (sv >= ibkr::CONTRACT_ID_SERVER_VERSION) m.skip();  // contract id
      READ_OR_RETURN(out.symbol, m.next_string());
      return out;
    case msg::REQ_MKT_DEPTH:
      m.skip();
      READ_OR_RETURN(out.request_id, m.next_int());
      if (sv >= ibkr::TRADING_CLASS_SERVER_VERSION) m.skip();  // contract id
      READ_OR_RETURN(out.symbol, m.next_string());
      m.skip(6);  // security type .. exchange
      if (sv >= ibkr::DEPTH_PRIMARY_EXCHANGE_SERVER_VERSION) m.skip();
      m.skip(2);  // currency, local symbol
      if (sv >= ibkr::TRADING_CLASS_SERVER_VERSION) m.skip();
      READ_OR_RETURN(out.rows, m.next_int());
      if (sv >= ibkr::SMART_DEPTH_SERVER_VERSION) READ_OR_RETURN(out.smart_depth, m.next_bool());
      return out;
    case msg::CANCEL_MKT_DEPTH:
    case msg::CANCEL_MKT_DATA:
      m.skip();
      READ_OR_RETURN(out.request_id, m.next_int());
      if (out.message_id == msg::CANCEL_MKT_DEPTH && sv >= ibkr::SMART_DEPTH_SERVER_VERSION &&
          m.position() < m.size()) {
        READ_OR_RETURN(out.smart_depth, m.next_bool());
      }
      return out;
    case msg::REQ_MKT_DATA:
      m.skip();
      READ_OR_RETURN(out.request_id, m.next_int());
      m.skip();  // contract id
      READ_OR_RETURN(out.symbol, m.next_string());
      m.skip(11);  // security type .. delta-neutral flag
      READ_OR_RETURN(out.generic_ticks, m.next_string());
      return out;
    case msg::REQ_TICK_BY_TICK_DATA:
      READ_OR_RETURN(out.request_id, m.next_int());
      m.skip();
      READ_OR_RETURN(out.symbol, m.next_string());
      m.skip(10);  // security type .. trading class
      READ_OR_RETURN(out.tick_type, m.next_string());
      return out;
    case msg::CANCEL_TICK_BY_TICK_DATA:
      READ_OR_RETURN(out.request_id, m.next_int());
      return out;
    default:
      return vantrel::err(Error::not_implemented());
  }
}

}  // namespace vantrel::gateway_proto
