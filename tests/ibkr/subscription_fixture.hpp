#pragma once
// Shared ground of the forwarder tests: a fake gateway, captured log lines, the handles of the forwarders
// a test started, and a tear-down that waits until every one of them has ended, so none logs into the
// next test.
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
#include "ibkr/subscription_forwarder.hpp"
#include "runtime/channel.hpp"
#include "runtime/executor.hpp"
#include "runtime/task.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"

namespace vantrel::testing {
using namespace vantrel::ibkr;  // the fixture speaks the client's types

using namespace std::chrono_literals;
constexpr auto IBKR = log::IBKR_TARGET;

// An event, the closed channel (nullopt inside), or nothing within the timeout (outer nullopt).
template <class T>
std::optional<std::optional<T>> recv_within(runtime::Receiver<T>& rx,
                                            std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto r = rx.try_recv();
    if (r.state != runtime::TryRecv<T>::State::Empty) return std::move(r.item);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

// Whether the task ended within the timeout.
inline bool ended_within(const runtime::TaskHandle& task, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!task.finished()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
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
    EXPECT_TRUE(
        logs.wait_for_message(spdlog::level::info, IBKR, stream_ + " subscription active for AAPL", 5s));
  }
  std::vector<std::string> lines(spdlog::level::level_enum level) const { return logs.messages(level, IBKR); }

  // Keeps the forwarder's handle (see forwarder()) and gives back the receiving end.
  template <class Ev>
  runtime::Receiver<Ev> keep(Subscribed<Ev> s) {
    forwarders_.push_back(std::move(s.forwarder));
    return std::move(s.rx);
  }
  // The handle of the last forwarder kept.
  runtime::TaskHandle& forwarder() { return forwarders_.back(); }

  void TearDown() override {
    for (std::size_t i = 0; i < gw.connection_count(); ++i) gw.close(i);
    for (const auto& f : forwarders_) EXPECT_TRUE(ended_within(f)) << "a forwarder outlived its connection";
  }

  vantrel::testing::LogCapture logs;
  vantrel::testing::FakeGateway gw;

 private:
  std::string stream_;
  std::vector<runtime::TaskHandle> forwarders_;
};

}  // namespace vantrel::testing
