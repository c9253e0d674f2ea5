// The tick-by-tick trade forwarder against the fake gateway.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "ibkr/connection.hpp"
#include "ibkr/trades.hpp"
#include "proto/messages.hpp"
#include "runtime/executor.hpp"
#include "subscription_fixture.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::chrono_literals;
using gateway_proto::error_message;
using gateway_proto::tick_by_tick_trade;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantrel::testing::FakeGateway;
using vantrel::testing::LogCapture;
using vantrel::testing::ReceivedFrame;

using testing::IBKR;
using testing::is_frame;
using testing::recv_within;

// Runs the trade forwarder through the shared fixture, which expects its log lines to begin with
// Trade tick.
class IbkrTrades : public testing::SubscriptionTest {
 protected:
  IbkrTrades() : SubscriptionTest("Trade tick") {}
  // Keeps the forwarder handle so tear-down waits for it. Returns once the 97 request reached the
  // gateway and the active line was logged.
  runtime::Receiver<TradeEvent> subscribed(std::shared_ptr<GatewayClient> c) {
    auto rx = keep(subscribe_trades(std::move(c), "AAPL"));
    wait_started("97");
    return rx;
  }
};

TEST_F(IbkrTrades, TradesBecomeEventsAndErrorsAreLogged) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = subscribed(c);
  // The request frame is fetched again to check its fields. At the version this connection got, it
  // carries the two trailing tick-count and ignore-size fields.
  auto req = gw.wait_for_frame([](const ReceivedFrame& f) { return is_frame(f, "97"); });
  ASSERT_TRUE(req);
  EXPECT_THAT(req->fields, ElementsAre("97", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD",
                                       "", "", "AllLast", "0", "0"));
  // Gateway errors and a bad tick type sit between two trades. Each becomes a warning while the
  // forwarder keeps running, so the last trade still arrives. The 2104 notice yields no warning.
  gw.send(0, tick_by_tick_trade(9000, 2, 3725, 10.5, 100.7, 0, "ARCA", ""));
  gw.send(0, error_message(187, 9000, 2180, "partial"));
  gw.send(0, tick_by_tick_trade(9000, 3, 0, 1, 1, 0, "X", ""));
  gw.send(0, error_message(187, 9000, 354, "Not subscribed"));
  gw.send(0, error_message(187, 9000, 2104, "farm OK"));  // the client's reader keeps it
  gw.send(0, tick_by_tick_trade(9000, 1, -5, 11, 2, 0, "NSDQ", "T"));

  // Size 100.7 arrives as 100, and time -5 as 23:59:55.
  auto a = recv_within(rx);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ(**a, (TradeEvent{"01:02:05", "ARCA", 10.5, 100}));
  auto b = recv_within(rx);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(**b, (TradeEvent{"23:59:55", "NSDQ", 11, 2}));
  EXPECT_THAT(lines(info), ElementsAre("Subscribing to tick-by-tick trades for AAPL",
                                       "Trade tick subscription active for AAPL"));
  EXPECT_THAT(lines(warn), ElementsAre("Trade tick error for AAPL: [2180] partial",
                                       "Trade tick error for AAPL: error occurred: Unexpected tick_type: 3",
                                       "Trade tick error for AAPL: [354] Not subscribed"));
}

// At version 136 encoding fails. The receiver closes without an event, one error line replaces any
// warnings, no 97 frame goes out, and the next request id stays at 9000.
TEST_F(IbkrTrades, ServerVersion136RefusesBeforeAnythingIsSent) {
  gw.set_server_version(136);
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = keep(subscribe_trades(c, "AAPL"));
  // An outer value means the channel answered in time; an empty inner one means it closed.
  auto end = recv_within(rx);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end) << "closed without any event";
  EXPECT_THAT(lines(err),
              ElementsAre("Failed to subscribe to trades for AAPL: server version 137 required, got 136: "
                          "tick-by-tick data"));
  EXPECT_THAT(lines(warn), IsEmpty());
  EXPECT_EQ(c->next_request_id(), 9000);
  for (const auto& f : gw.frames(0)) EXPECT_FALSE(is_frame(f, "97"));
}

// At 139 the request stops at the fifteen common fields, ending with the tick type.
TEST_F(IbkrTrades, ServerVersion139SendsNoTickCountOrIgnoreSize) {
  gw.set_server_version(139);
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = subscribed(c);
  auto req = gw.wait_for_frame([](const ReceivedFrame& f) { return is_frame(f, "97"); });
  ASSERT_TRUE(req);
  EXPECT_EQ(req->fields.size(), 15u);
  EXPECT_EQ(req->fields.back(), "AllLast");
}

}  // namespace
}  // namespace vantrel::ibkr
