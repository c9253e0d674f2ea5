#pragma once
// Server side: what the gateway needs to know of the requests this system's client sends.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ibkr/error.hpp"

namespace vantrel::gateway_proto {

struct ClientRequest {
  std::int32_t message_id = 0;
  std::int32_t request_id = 0;
  std::string symbol;         // requests that name a contract
  std::int32_t rows = 0;      // RequestMarketDepth
  bool smart_depth = false;   // RequestMarketDepth from server version 146
  std::string tick_type;      // RequestTickByTickData, e.g. "AllLast"
  std::string generic_ticks;  // RequestMarketData, e.g. "233"
};

// Decodes RequestContractData (9), RequestMarketDepth (10), CancelMarketDepth (11), RequestMarketData (1),
// CancelMarketData (2), RequestTickByTickData (97) and CancelTickByTickData (98), sent at server version sv.
// Other kinds: Error::not_implemented(). Missing or malformed fields: the reader's error.
ibkr::Result<ClientRequest> decode_client_request(const std::vector<std::string>& fields, int server_version);

}  // namespace vantrel::gateway_proto
