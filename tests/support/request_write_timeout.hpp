#pragma once
// A shorter bound on each frame the client writes, for the life of the object, so a test of a gateway that
// stops reading does not wait the real one out.
#include <chrono>

#include "ibkr/client.hpp"

namespace vantrel::testing {

class RequestWriteTimeout {
 public:
  explicit RequestWriteTimeout(std::chrono::milliseconds bound)
      : before_(ibkr::set_request_write_timeout_for_tests(bound)) {}
  ~RequestWriteTimeout() { ibkr::set_request_write_timeout_for_tests(before_); }
  RequestWriteTimeout(const RequestWriteTimeout&) = delete;
  RequestWriteTimeout& operator=(const RequestWriteTimeout&) = delete;

 private:
  std::chrono::milliseconds before_;
};

}  // namespace vantrel::testing
