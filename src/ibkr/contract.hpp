#pragma once
// The contract-details request and the company info a session shows.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/market_events.hpp"
#include "ibkr/client.hpp"
#include "ibkr/codec/contract_codec.hpp"
#include "ibkr/error.hpp"
#include "runtime/async.hpp"

namespace vantrel::ibkr {

// Sends one RequestContractData under the client's next request id and reads the records up to
// ContractDataEnd: the names of each, in order (possibly none); every record is decoded whole. Errors:
// the send failed, the gateway's error for the request (records already read are dropped), an
// undecodable record, an unexpected message ("UnexpectedResponse: {}"), the stream ending first
// ("UnexpectedEndOfStream").
runtime::Async<Result<std::vector<ContractNames>>> request_contract_details(GatewayClient& client,
                                                                            const Contract& contract);

// The long name, industry and category of the first record for the symbol's stock contract. Never fails:
// every outcome is one log line (INFO with the record, WARN otherwise), and none when there is no record.
runtime::Async<std::optional<CompanyInfoPayload>> fetch_company_info(std::shared_ptr<GatewayClient> client,
                                                                     std::string symbol);

}  // namespace vantrel::ibkr
