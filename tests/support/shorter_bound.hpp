#pragma once
// A shorter bound for the life of the object, so a test of a gateway that stalls does not wait the real
// one out. Set is one of the client's "for tests" setters: it installs a bound and returns the one before.
#include <chrono>

#include "ibkr/client.hpp"
#include "ibkr/contract.hpp"

namespace vantrel::testing {

template <std::chrono::milliseconds (*Set)(std::chrono::milliseconds)>
class ShorterBound {
 public:
  explicit ShorterBound(std::chrono::milliseconds bound) : before_(Set(bound)) {}
  ~ShorterBound() { Set(before_); }
  ShorterBound(const ShorterBound&) = delete;
  ShorterBound& operator=(const ShorterBound&) = delete;

 private:
  std::chrono::milliseconds before_;
};

// On each frame the client writes.
using RequestWriteTimeout = ShorterBound<&ibkr::set_request_write_timeout_for_tests>;
// On a contract-details answer.
using ContractDetailsTimeout = ShorterBound<&ibkr::set_contract_details_timeout_for_tests>;

}  // namespace vantrel::testing
