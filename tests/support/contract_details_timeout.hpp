#pragma once
// A shorter bound on the contract details for the life of the object, so a test of a gateway that never
// answers them does not wait the real one out.
#include <chrono>

#include "ibkr/contract.hpp"

namespace vantrel::testing {

class ContractDetailsTimeout {
 public:
  explicit ContractDetailsTimeout(std::chrono::milliseconds bound)
      : before_(ibkr::set_contract_details_timeout_for_tests(bound)) {}
  ~ContractDetailsTimeout() { ibkr::set_contract_details_timeout_for_tests(before_); }
  ContractDetailsTimeout(const ContractDetailsTimeout&) = delete;
  ContractDetailsTimeout& operator=(const ContractDetailsTimeout&) = delete;

 private:
  std::chrono::milliseconds before_;
};

}  // namespace vantrel::testing
