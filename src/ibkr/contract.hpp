#pragma once
// The contract-details request and the company info a session shows.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/market_events.hpp"
#include "ibkr/client.hpp"
#include "ibkr/codec/contract_codec.hpp"
#include "ibkr/error.hpp"
#include "runtime/async.hpp"

namespace vantrel::ibkr {

// Sends one RequestContractData under the client's next request id and reads the records up to
// ContractDataEnd: the names of the first record, none when there was no record. Every record is decoded
// whole and checked, but only the first is kept, so an answer of any length costs one record. Errors:
// the send failed, the gateway's error for the request (a record already read is dropped), an
// undecodable record (a later one too), an unexpected message ("UnexpectedResponse: {}"), the stream
// ending first ("UnexpectedEndOfStream").
runtime::Async<Result<std::optional<ContractNames>>> request_contract_details(GatewayClient& client,
                                                                              const Contract& contract);

// How long the session start waits for the end of the contract details: the start holds the session
// lock meanwhile, so a gateway that never answers must not hold every later start with it.
inline constexpr std::chrono::milliseconds CONTRACT_DETAILS_TIMEOUT = std::chrono::seconds(10);

// The long name, industry and category of the first record for the symbol's stock contract. Never fails:
// every outcome is one log line (INFO with the record, WARN otherwise), and none when there is no record.
// Bounded by CONTRACT_DETAILS_TIMEOUT: then the request is dropped (its route released, so later answers
// for its id go unrouted) and the WARN line gives "no answer within 10 s".
runtime::Async<std::optional<CompanyInfoPayload>> fetch_company_info(std::shared_ptr<GatewayClient> client,
                                                                     std::string symbol);

// Replaces the bound fetch_company_info uses (CONTRACT_DETAILS_TIMEOUT unless a test set another);
// returns the one in use before.
std::chrono::milliseconds set_contract_details_timeout_for_tests(std::chrono::milliseconds timeout);

}  // namespace vantrel::ibkr
