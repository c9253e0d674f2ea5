// The RT Volume forwarder against the fake gateway.
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "ibkr/connection.hpp"
#include "ibkr/rt_volume.hpp"
#include "proto/messages.hpp"
#include "runtime/executor.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::chrono_literals;
using gateway_proto::tick_string;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantrel::testing::FakeGateway;
using vantrel::testing::LogCapture;
using vantrel::testing::ReceivedFrame;
constexpr auto IBKR = log::IBKR_TARGET;

// An event, the closed channel (nullopt inside), or nothing within the timeout (outer nullopt).
std::optional<std::optional<VolumeEvent>> recv_within(runtime::Receiver<VolumeEvent>& rx,
                                                      std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto r = rx.try_recv();
    if (r.state != runtime::TryRecv<VolumeEvent>::State::Empty) return std::move(r.item);
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(1ms);
  }
}

bool is_frame(const ReceivedFrame& f, const char* id) { return !f.fields.empty() && f.fields[0] == id; }

class IbkrRtVolume : public ::testing::Test {
 protected:
  std::shared_ptr<GatewayClient> connect() {
    auto r = runtime::block_on(connect_once(gw.address(), 1100));
    EXPECT_TRUE(r.ok()) << r.error().display();
    return r.ok() ? *r : nullptr;
  }
  runtime::Receiver<VolumeEvent> subscribed(std::shared_ptr<GatewayClient> c) {
    auto rx = subscribe_rt_volume(std::move(c), "AAPL");
    EXPECT_TRUE(gw.wait_for_frame([](const ReceivedFrame& f) { return is_frame(f, "1"); }));
    EXPECT_TRUE(logs.wait_for_message(info, IBKR, "RT Volume subscription active for AAPL", 5s));
    return rx;
  }
  std::vector<std::string> lines(spdlog::level::level_enum level) const { return logs.messages(level, IBKR); }
  // Forwarders are detached: end every one this test started before the next test captures logs.
  void TearDown() override {
    for (std::size_t i = 0; i < gw.connection_count(); ++i) gw.close(i);
    EXPECT_TRUE(logs.wait_for(
        [](const std::vector<vantrel::testing::LogRecord>& records) {
          long open = 0;
          for (const auto& r : records) {
            if (r.message.starts_with("RT Volume subscription active for ")) ++open;
            if (r.message.starts_with("RT Volume stream ended for ")) --open;
          }
          return open == 0;
        },
        5s));
  }

  LogCapture logs;
  FakeGateway gw;
};

TEST_F(IbkrRtVolume, UsableTicksBecomeEventsAndTheRestPassSilently) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = subscribed(c);
  auto req = gw.wait_for_frame([](const ReceivedFrame& f) { return is_frame(f, "1"); });
  ASSERT_TRUE(req);
  EXPECT_THAT(req->fields, ElementsAre("1", "11", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "",
                                       "USD", "", "", "0", "233", "0", "0", ""));
  gw.send(0, tick_string(9000, 48, "10.5;100;9;678;10.47;true"));
  gw.send(0, tick_string(9000, 45, "1;2;3;999;999"));  // right text, wrong tick type
  gw.send(0, tick_string(9000, 32, "ARCA"));
  gw.send(0, gateway_proto::tick_price(9000, 4, 10.5, 1));
  gw.send(0, gateway_proto::tick_size(9000, 8, 100));
  gw.send(0, gateway_proto::error_message(187, 9000, 354, "Requested market data is not subscribed"));
  gw.send(0, tick_string(9000, 48, "10.5;100;9;678"));  // unusable: four parts
  gw.send(0, tick_string(9000, 48, "1;2;3;nan;10.5"));

  auto a = recv_within(rx);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->total_volume, 678);
  EXPECT_EQ((*a)->vwap, 10.47);
  auto b = recv_within(rx);
  ASSERT_TRUE(b && *b);
  EXPECT_TRUE(std::isnan((*b)->total_volume));
  EXPECT_EQ((*b)->vwap, 10.5);
  EXPECT_FALSE(recv_within(rx, 50ms));
  EXPECT_THAT(lines(info),
              ElementsAre("Subscribing to RT Volume for AAPL", "RT Volume subscription active for AAPL"));
  EXPECT_THAT(lines(warn), IsEmpty());
  EXPECT_THAT(lines(err), IsEmpty());
}

TEST_F(IbkrRtVolume, MalformedTickIsOneWarnLineAndTheForwarderGoesOn) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = subscribed(c);
  gw.send(0, gateway_proto::from_fields({"46", "6", "9000", "48"}));
  gw.send(0, tick_string(9000, 48, "1;2;3;4;5"));
  auto a = recv_within(rx);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->total_volume, 4);
  EXPECT_THAT(
      lines(warn),
      ElementsAre("RT Volume tick error for AAPL: error occurred: expected string and found end of message"));
}

TEST_F(IbkrRtVolume, DroppedReceiverIsNoticedOnlyAtTheNextUsableTickAndNothingIsCancelled) {
  auto c = connect();
  ASSERT_TRUE(c);
  { auto rx = subscribed(c); }
  c.reset();  // the forwarder's share alone keeps the connection now
  gw.send(0, tick_string(9000, 45, "1"));
  gw.send(0, tick_string(9000, 48, "1;2;3"));
  gw.send(0, gateway_proto::tick_price(9000, 4, 10.5, 1));
  EXPECT_FALSE(gw.wait_closed(0, 300ms)) << "the forwarder is still alive and holds the client";
  EXPECT_FALSE(logs.contains(warn, IBKR, "RT Volume stream ended for AAPL"));

  gw.send(0, tick_string(9000, 48, "1;2;3;4;5"));
  EXPECT_TRUE(logs.wait_for_message(warn, IBKR, "RT Volume stream ended for AAPL", 5s));
  EXPECT_TRUE(gw.wait_closed(0)) << "its end released the last share of the client";
  for (const auto& f : gw.frames(0)) EXPECT_FALSE(is_frame(f, "2")) << "no CancelMarketData";
}

TEST_F(IbkrRtVolume, ConnectionEndDrainsThenClosesTheChannel) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = subscribed(c);
  gw.send(0, tick_string(9000, 48, "1;2;3;4;5"));
  gw.close(0);
  ASSERT_TRUE(logs.wait_for_message(warn, IBKR, "RT Volume stream ended for AAPL", 5s));
  auto a = recv_within(rx);
  ASSERT_TRUE(a && *a);
  auto end = recv_within(rx);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace vantrel::ibkr
