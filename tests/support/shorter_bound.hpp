#pragma once
// A shorter bound (or a smaller buffer) for the life of the object, so a test of a gateway that stalls
// does not wait the real one out, and one that fills a bound or a socket does it with a few KiB. Set is
// one of the client's "for tests" setters: it installs a value and returns the one before.
#include <chrono>
#include <cstddef>

#include "ibkr/client.hpp"
#include "ibkr/contract.hpp"

namespace vantrel::testing {

template <class Setter>
struct SetterValue;
template <class T>
struct SetterValue<T (*)(T)> {
  using type = T;
};

template <auto Set>
class ShorterBound {
 public:
  using Value = typename SetterValue<decltype(Set)>::type;

  explicit ShorterBound(Value bound) : before_(Set(bound)) {}
  ~ShorterBound() { Set(before_); }
  ShorterBound(const ShorterBound&) = delete;
  ShorterBound& operator=(const ShorterBound&) = delete;

 private:
  Value before_;
};

// On each frame the client writes.
using RequestWriteTimeout = ShorterBound<&ibkr::set_request_write_timeout_for_tests>;
// On a contract-details answer.
using ContractDetailsTimeout = ShorterBound<&ibkr::set_contract_details_timeout_for_tests>;
// On what the reader of a client made meanwhile holds for its routes, in bytes.
using RouteBufferBytes = ShorterBound<&ibkr::set_route_buffer_bytes_for_tests>;
// The send buffer of the socket of a client made meanwhile, in bytes.
using ClientSendBuffer = ShorterBound<&ibkr::set_send_buffer_bytes_for_tests>;

}  // namespace vantrel::testing
