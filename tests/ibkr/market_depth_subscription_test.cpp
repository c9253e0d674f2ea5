// The market-depth forwarder against the fake gateway: its request, events, log lines and full channel
// (what all three forwarders share is in forwarder_test.cpp).
#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "ibkr/connection.hpp"
#include "ibkr/market_depth.hpp"
#include "proto/messages.hpp"
#include "runtime/executor.hpp"
#include "subscription_fixture.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::chrono_literals;
using gateway_proto::error_message;
using gateway_proto::market_depth;
using gateway_proto::market_depth_l2;
using spdlog::level::err;
using spdlog::level::info;
using spdlog::level::warn;
using ::testing::ElementsAre;
using vantrel::testing::FakeGateway;
using vantrel::testing::LogCapture;
using vantrel::testing::ReceivedFrame;

using testing::IBKR;
using testing::is_frame;
using testing::recv_within;

// Each test here starts from a connected client and reads the log lines tagged with the label
// handed to SubscriptionTest, so the expected text below begins with "market depth" in its several
// forms.
class IbkrMarketDepth : public testing::SubscriptionTest {
 protected:
  IbkrMarketDepth() : SubscriptionTest("Market depth") {}
  // Subscribes and waits until the request reached the gateway and the forwarder is active.
  runtime::Receiver<DepthEvent> subscribed(std::shared_ptr<GatewayClient> c, std::int32_t rows = 10) {
    // The fixture holds this receiver through keep() as well, so the forwarder's channel stays
    // open for the whole test even if the caller drops its copy.
    auto rx = keep(subscribe_market_depth(std::move(c), "AAPL", rows));
    // "10" is the first field of the depth request frame, as the field list in the first test
    // shows; the wait ends once the gateway has read that frame.
    wait_started("10");
    return rx;
  }
};

TEST_F(IbkrMarketDepth, RowsBecomeEventsInOrderWithNoticesAndErrorsLogged) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = subscribed(c, 20);
  auto req = gw.wait_for_frame([](const ReceivedFrame& f) { return is_frame(f, "10"); });
  ASSERT_TRUE(req);
  // "9000" is the first request id the client hands out, which matches next_request_id() in the
  // refused-version test; "20" is the row count passed to subscribed(), and the "1" after it
  // agrees with the smart_depth=true info line.
  EXPECT_THAT(req->fields, ElementsAre("10", "5", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "",
                                       "USD", "", "", "20", "1", ""));
  // The arguments are request id, position, operation, side, price and size, as the first expected
  // event shows: position 3, operation 0 → Insert, side 1 → Bid, price 10.5, size 200.
  gw.send(0, market_depth(9000, 3, 0, 1, 10.5, 200));
  // Code 2180 comes out as a warn "Depth notice" line and never as an event; the read-gate test
  // below shows such notices use the depth notice range of 2100–2199.
  gw.send(0, error_message(187, 9000, 2180, "Depth is partial"));
  // The L2 form carries a market maker; its size of 99.9 arrives as 99, and operation 2 with side
  // 0 gives Delete and Ask.
  gw.send(0, market_depth_l2(187, 9000, 0, "NSDQ", 2, 0, 10.75, 99.9));
  // A code outside the notice ranges, here 354, is logged as a "Depth error" with the code in
  // brackets, and the forwarder keeps reading.
  gw.send(0, error_message(187, 9000, 354, "Not subscribed"));
  gw.send(0, error_message(187, 9000, 2104, "farm OK"));  // the client's reader keeps it
  // A string tick for the same id is not depth data; it is dropped with no event and no log line.
  gw.send(0, gateway_proto::tick_string(9000, 48, "skipped"));
  // The fourth field "x" is not an integer; the forwarder logs one warn line naming that field as
  // 4 and goes on to the next message.
  gw.send(0, gateway_proto::from_fields({"12", "1", "9000", "x", "0", "1", "1", "1"}));
  // Operation 7 and side 5 come out as Update and Ask, and a size of 1e19, beyond int64, is held
  // at the int64 maximum.
  gw.send(0, market_depth(9000, 1, 7, 5, 11, 1e19));

  auto a = recv_within(rx);
  ASSERT_TRUE(a && *a);
  // DepthEvent fields run market maker, price, size, position, side, operation; the plain depth
  // message has an empty market maker.
  EXPECT_EQ(**a, (DepthEvent{"", 10.5, 200, 3, Side::Bid, DepthOperation::Insert}));
  auto b = recv_within(rx);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(**b, (DepthEvent{"NSDQ", 10.75, 99, 0, Side::Ask, DepthOperation::Delete}));
  auto d = recv_within(rx);
  ASSERT_TRUE(d && *d);
  EXPECT_EQ(**d, (DepthEvent{"", 11, std::numeric_limits<std::int64_t>::max(), 1, Side::Ask,
                             DepthOperation::Update}));

  EXPECT_THAT(lines(info), ElementsAre("Subscribing to market depth for AAPL (20 rows, smart_depth=true)",
                                       "Market depth subscription active for AAPL"));
  EXPECT_THAT(
      lines(warn),
      ElementsAre("Depth notice for AAPL: Depth is partial", "Depth error for AAPL: [354] Not subscribed",
                  "Depth error for AAPL: parse error: 4 - x - invalid digit found in string"));
  // A further wait times out instead of returning an end, so neither the error nor the parse
  // failure closed the channel.
  EXPECT_FALSE(recv_within(rx, 100ms)) << "the forwarder stays active";
}

TEST_F(IbkrMarketDepth, ServerVersion145RefusesBeforeAnythingIsSent) {
  // SMART depth needs server version 146, so 145 is the highest version at which the request is
  // refused.
  gw.set_server_version(145);
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = keep(subscribe_market_depth(c, "AAPL", 10));
  // The refusal comes back through the channel itself: recv_within gives a value, and that value
  // is the end marker rather than an event.
  auto end = recv_within(rx);
  ASSERT_TRUE(end) << "the channel closes";
  EXPECT_FALSE(*end) << "without any event";
  EXPECT_THAT(lines(err),
              ElementsAre("Failed to subscribe to market depth for AAPL: server version 146 required, got "
                          "145: SMART depth"));
  EXPECT_THAT(lines(warn), ::testing::IsEmpty()) << "no stream-ended line without a subscription";
  // 9000 is still the next id, so the version check runs before any request id is taken.
  EXPECT_EQ(c->next_request_id(), 9000) << "the refused request took no request id";
  for (const auto& f : gw.frames(0)) EXPECT_FALSE(is_frame(f, "10"));
}

TEST_F(IbkrMarketDepth, RequestThatCannotBeSentClosesTheChannel) {
  auto c = connect();
  ASSERT_TRUE(c);
  // The gateway drops its end of connection 0; the client learns of this only through a failed
  // write or its reader.
  gw.close(0);
  ASSERT_TRUE(gw.wait_closed(0));
  // Until the client's reader has seen the end a write may still succeed; wait for it to fail.
  bool refused = false;
  // Up to 500 probes 10 ms apart, about five seconds, until a write fails; each probe is one int
  // field, 999, and also uses up a request id.
  for (int i = 0; i < 500 && !refused; ++i) {
    FieldWriter probe;
    probe.push(std::int32_t{999});
    refused = !runtime::block_on(c->send_request(c->next_request_id(), probe)).ok();
    if (!refused) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(refused);
  // The subscription is made only once sending is known to fail, so the error comes from sending
  // the request and not from the version check.
  auto rx = keep(subscribe_market_depth(c, "AAPL", 10));
  auto end = recv_within(rx);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  const auto errors = lines(err);
  ASSERT_EQ(errors.size(), 1u);
  // Only the prefix is checked because the rest of the line carries the send error's own text.
  EXPECT_THAT(errors[0], ::testing::StartsWith("Failed to subscribe to market depth for AAPL: "));
  EXPECT_THAT(lines(warn), ::testing::IsEmpty());
}

// With 1000 events unread the forwarder waits at its send holding the 1001st row and reads nothing
// further: a notice behind that row is not logged until the reader takes one event.
TEST_F(IbkrMarketDepth, FullChannelHoldsTheNextRowInTheForwarder) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto rx = subscribed(c);
  // One row more than the channel holds: the first DEPTH_CHANNEL_CAPACITY rows fill it and the
  // last one stays in the forwarder.
  const int total = static_cast<int>(DEPTH_CHANNEL_CAPACITY) + 1;
  // The notice sits ahead of every row, so it is read and logged while the channel still has room.
  gw.send(0, error_message(187, 9000, 2180, "before"));
  // Each row's position and size are both its index i, which lets the later loop check that order
  // is kept.
  for (int i = 0; i < total; ++i) gw.send(0, market_depth(9000, i, 0, 1, 10, i));
  gw.send(0, error_message(187, 9000, 2181, "after"));
  ASSERT_TRUE(logs.wait_for_message(warn, IBKR, "Depth notice for AAPL: before", 5s));
  // Within 500 ms "after" is still not logged, because the forwarder is blocked sending row
  // CAPACITY and reads nothing more.
  EXPECT_FALSE(logs.wait_for_message(warn, IBKR, "Depth notice for AAPL: after", 500ms));

  auto first = recv_within(rx);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->position, 0);
  // Taking one event frees one slot, the held row goes in, and the forwarder reads on to the
  // "after" notice.
  EXPECT_TRUE(logs.wait_for_message(warn, IBKR, "Depth notice for AAPL: after", 5s));
  for (int i = 1; i < total; ++i) {
    auto ev = recv_within(rx);
    ASSERT_TRUE(ev && *ev) << i;
    ASSERT_EQ((*ev)->position, i);
  }
  // The channel is empty again but still open, since an end marker would count as a received
  // value.
  EXPECT_FALSE(recv_within(rx, 50ms));
}

}  // namespace
}  // namespace vantrel::ibkr
