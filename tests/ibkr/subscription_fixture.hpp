#pragma once
// Shared ground of the forwarder tests: a fake gateway, captured log lines, and a tear-down that waits
// until every detached forwarder a test started has ended, so none logs into the next test.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.hpp"
#include "ibkr/connection.hpp"
#include "runtime/channel.hpp"
#include "runtime/executor.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"

namespace vantrel::ibkr::test {

using namespace std::chrono_literals;
constexpr auto IBKR = log::IBKR_TARGET;

// An event, the closed channel (nullopt inside), or nothing within the timeout (outer nullopt).
template <class T>
std::optional<std::optional<T>> recv_within(runtime::Receiver<T>& rx, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto r = rx.try_recv();
    if (r.state != runtime::TryRecv<T>::State::Empty) return std::move(r.item);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

inline bool is_frame(const vantrel::testing::ReceivedFrame& f, const char* id) {
  return !f.fields.empty() && f.fields[0] == id;
}

class SubscriptionTest : public ::testing::Test {
 protected:
  // stream: how the forwarder names itself in its log lines ("Market depth", "Trade tick", "RT Volume").
  explicit SubscriptionTest(std::string stream) : stream_(std::move(stream)) {}

  std::shared_ptr<GatewayClient> connect() {
    auto r = runtime::block_on(connect_once(gw.address(), 1100));
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? *r : nullptr;
  }
  // Waits until the request (message id request_id) reached the gateway and the forwarder is active.
  void wait_started(const char* request_id) {
    EXPECT_TRUE(gw.wait_for_frame(
        [request_id](const vantrel::testing::ReceivedFrame& f) { return is_frame(f, request_id); }));
    EXPECT_TRUE(logs.wait_for_message(spdlog::level::info, IBKR, stream_ + " subscription active for AAPL", 5s));
  }
  std::vector<std::string> lines(spdlog::level::level_enum level) const { return logs.messages(level, IBKR); }

  void TearDown() override {
    for (std::size_t i = 0; i < gw.connection_count(); ++i) gw.close(i);
    const std::string active = stream_ + " subscription active for ";
    const std::string ended = stream_ + " stream ended for ";
    EXPECT_TRUE(logs.wait_for(
        [&](const std::vector<vantrel::testing::LogRecord>& records) {
          long open = 0;
          for (const auto& r : records) {
            if (r.message.starts_with(active)) ++open;
            if (r.message.starts_with(ended)) --open;
          }
          return open == 0;
        },
        5s));
  }

  vantrel::testing::LogCapture logs;
  vantrel::testing::FakeGateway gw;

 private:
  std::string stream_;
};

}  // namespace vantrel::ibkr::test
