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
#include "subscription_fixture.hpp"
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

using testing::IBKR;
using testing::is_frame;
using testing::recv_within;

// Log lines in these tests are matched against the "RT Volume" label given here.
class IbkrRtVolume : public testing::SubscriptionTest {
 protected:
  IbkrRtVolume() : SubscriptionTest("RT Volume") {}
  runtime::Receiver<VolumeEvent> subscribed(std::shared_ptr<GatewayClient> c) {
    auto rx = keep(subscribe_rt_volume(std::move(c), "AAPL"));
    // Waits for the market-data request, whose frame begins with kind "1".
    wait_started("1");
    return rx;
  }
};

TEST_F(IbkrRtVolume, UsableTicksBecomeEventsAndTheRestPassSilently) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = subscribed(c);
  auto req = gw.wait_for_frame([](const ReceivedFrame& f) { return is_frame(f, "1"); });
  ASSERT_TRUE(req);
  // The same fields the codec test expects at version 114 and above, sent with request id 9000.
  EXPECT_THAT(req->fields, ElementsAre("1", "11", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "",
                                       "USD", "", "", "0", "233", "0", "0", ""));
  gw.send(0, tick_string(9000, 48, "10.5;100;9;678;10.47;true"));
  // Tick type 45 is skipped even though its text would parse, so the type is checked before the
  // text.
  gw.send(0, tick_string(9000, 45, "1;2;3;999;999"));  // right text, wrong tick type
  gw.send(0, tick_string(9000, 32, "ARCA"));
  gw.send(0, gateway_proto::tick_price(9000, 4, 10.5, 1));
  gw.send(0, gateway_proto::tick_size(9000, 8, 100));
  // The codec skips error messages, which is why no warn line appears for code 354.
  gw.send(0, gateway_proto::error_message(187, 9000, 354, "Requested market data is not subscribed"));
  gw.send(0, tick_string(9000, 48, "10.5;100;9;678"));  // unusable: four parts
  // A NaN total still gives an event, since parse_rt_volume accepts it.
  gw.send(0, tick_string(9000, 48, "1;2;3;nan;10.5"));

  auto a = recv_within(rx);
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->total_volume, 678);
  EXPECT_EQ((*a)->vwap, 10.47);
  auto b = recv_within(rx);
  ASSERT_TRUE(b && *b);
  EXPECT_TRUE(std::isnan((*b)->total_volume));
  EXPECT_EQ((*b)->vwap, 10.5);
  // Only the two usable ticks came through; every other message was dropped.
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
  // A string tick cut before its value, which the codec reports as an Error.
  gw.send(0, gateway_proto::from_fields({"46", "6", "9000", "48"}));
  gw.send(0, tick_string(9000, 48, "1;2;3;4;5"));
  auto a = recv_within(rx);
  ASSERT_TRUE(a && *a);
  // The next good tick still arrives, so a decode error ends neither the forwarder nor the
  // channel.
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
  // Wrong tick type, four-part-short text and a price tick all decode to skips, so the forwarder
  // never sends and never finds out the receiver is gone.
  gw.send(0, tick_string(9000, 45, "1"));
  gw.send(0, tick_string(9000, 48, "1;2;3"));
  gw.send(0, gateway_proto::tick_price(9000, 4, 10.5, 1));
  EXPECT_FALSE(gw.wait_closed(0, 300ms)) << "the forwarder is still alive and holds the client";
  EXPECT_FALSE(logs.contains(warn, IBKR, "RT Volume stream ended for AAPL"));

  // A usable tick makes the forwarder send; the send finds no receiver, the forwarder logs and
  // ends, and it drops its client share.
  gw.send(0, tick_string(9000, 48, "1;2;3;4;5"));
  EXPECT_TRUE(testing::ended_within(forwarder()));
  EXPECT_TRUE(logs.contains(warn, IBKR, "RT Volume stream ended for AAPL"));
  EXPECT_TRUE(gw.wait_closed(0)) << "its end released the last share of the client";
  // No frame of kind "2" goes out, so ending the stream does not cancel the request at the
  // gateway.
  for (const auto& f : gw.frames(0)) EXPECT_FALSE(is_frame(f, "2")) << "no CancelMarketData";
}

}  // namespace
}  // namespace vantrel::ibkr
