// What the three subscription forwarders share, one table of cases for all three: the end at a gone
// receiver or an aborted handle (with the cancel of each), the drain at the connection's end and the
// forwarder's own share of the client; and that a subscription left unread holds up none of the others.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/market_depth.hpp"
#include "ibkr/router.hpp"
#include "ibkr/rt_volume.hpp"
#include "ibkr/trades.hpp"
#include "proto/messages.hpp"
#include "subscription_fixture.hpp"
#include "support/shorter_bound.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::chrono_literals;
namespace gp = gateway_proto;
using spdlog::level::warn;
using testing::ended_within;
using testing::IBKR;
constexpr std::string_view CLIENT = log::IBKR_CLIENT_TARGET;
using testing::is_frame;
using vantrel::testing::ReceivedFrame;

// One forwarder with the type of its events erased.
struct Started {
  runtime::TaskHandle forwarder;
  // An event (true), the closed channel (false), or nothing within the timeout.
  std::function<std::optional<bool>(std::chrono::milliseconds)> next;
  std::function<void()> drop_receiver;
  runtime::WatchReceiver<bool> writing_request;
};

template <class Ev>
Started erase(Subscribed<Ev> s) {
  auto rx = std::make_shared<std::optional<runtime::Receiver<Ev>>>(std::move(s.rx));
  return {std::move(s.forwarder),
          [rx](std::chrono::milliseconds timeout) -> std::optional<bool> {
            auto r = testing::recv_within(**rx, timeout);
            if (!r) return std::nullopt;
            return r->has_value();
          },
          [rx] { rx->reset(); }, std::move(s.writing_request)};
}

// A frame several times what a gateway that stops reading takes with small socket buffers on both sides
// (SMALL_SOCKET_BUFFER_BYTES), written under a request id of its own.
constexpr std::size_t JAM_BYTES = 64 * 1024;
runtime::Async<void> jam(std::shared_ptr<GatewayClient> c) {
  FieldWriter m;
  m.push(std::string(JAM_BYTES, 'x'));
  (void)co_await c->send_request(1, std::move(m));
}

runtime::Async<void> end_then_tell(ForwarderHandle& f, std::shared_ptr<std::promise<void>> ended) {
  auto ending = end_forwarder(f);
  co_await std::move(ending);
  ended->set_value();
}

struct Kind {
  const char* name;
  const char* request;              // message id of the request
  const char* stream;               // the forwarder's name in its log lines
  std::vector<std::string> cancel;  // the cancel for request 9000; empty: none is sent
  std::function<Started(std::shared_ptr<GatewayClient>)> subscribe;
  std::function<gp::FieldWriter(int)> event;  // gives one event for request 9000
  gp::FieldWriter not_an_event;               // logged or skipped, never sent
};
// For gtest's listing of the cases: the name, not the object's bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

const Kind KINDS[] = {
    {"MarketDepth",
     "10",
     "Market depth",
     {"11", "1", "9000", "0"},
     [](auto c) { return erase(subscribe_market_depth(std::move(c), "AAPL", 10)); },
     [](int i) { return gp::market_depth(9000, i, 0, 1, 10, i); },
     gp::error_message(187, 9000, 2180, "a notice does not end it")},
    {"Trades",
     "97",
     "Trade tick",
     {"98", "9000"},
     [](auto c) { return erase(subscribe_trades(std::move(c), "AAPL")); },
     [](int i) { return gp::tick_by_tick_trade(9000, 2, i, 1, 1, 0, "X", ""); },
     gp::error_message(187, 9000, 354, "an error does not end it")},
    {"RtVolume",
     "1",
     "RT Volume",
     {},
     [](auto c) { return erase(subscribe_rt_volume(std::move(c), "AAPL")); },
     [](int i) { return gp::tick_string(9000, 48, "1;2;3;" + std::to_string(i) + ";5"); },
     gp::tick_string(9000, 48, "1;2;3")},
};

class IbkrForwarder : public testing::SubscriptionTest, public ::testing::WithParamInterface<Kind> {
 protected:
  IbkrForwarder() : SubscriptionTest(GetParam().stream) {}

  Started started(std::shared_ptr<GatewayClient> c) {
    auto s = GetParam().subscribe(std::move(c));
    wait_started(GetParam().request);
    return s;
  }
  std::string ended_line() const { return std::string(GetParam().stream) + " stream ended for AAPL"; }
  std::string active_line() const { return std::string(GetParam().stream) + " subscription active for AAPL"; }
  // The cancel of each kind, or, for a kind without one, that none went out.
  void expect_cancel() {
    const auto& kind = GetParam();
    if (kind.cancel.empty()) {
      EXPECT_FALSE(gw.wait_for_frame([](const ReceivedFrame& f) { return is_frame(f, "2"); }, 100ms));
      return;
    }
    auto cancel =
        gw.wait_for_frame([&](const ReceivedFrame& f) { return is_frame(f, kind.cancel.front().c_str()); });
    ASSERT_TRUE(cancel);
    EXPECT_EQ(cancel->fields, kind.cancel);
  }
};

TEST_P(IbkrForwarder, DroppedReceiverEndsAtTheNextEventAndCancels) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto s = started(c);
  s.drop_receiver();
  gw.send(0, GetParam().not_an_event);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(s.forwarder.finished()) << "not before the next event";
  EXPECT_FALSE(logs.contains(warn, IBKR, ended_line()));

  gw.send(0, GetParam().event(1));
  ASSERT_TRUE(ended_within(s.forwarder));
  EXPECT_TRUE(logs.contains(warn, IBKR, ended_line()));
  expect_cancel();
}

TEST_P(IbkrForwarder, AbortedHandleEndsItLikeAGoneReceiver) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto s = started(c);
  gw.send(0, GetParam().event(1));
  ASSERT_EQ(s.next(5s), true);
  s.forwarder.abort();
  ASSERT_TRUE(ended_within(s.forwarder));
  EXPECT_TRUE(logs.contains(warn, IBKR, ended_line()));
  expect_cancel();
  EXPECT_EQ(s.next(5s), false) << "the channel closes with the forwarder";
}

TEST_P(IbkrForwarder, ConnectionEndDrainsThenClosesTheChannel) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto s = started(c);
  gw.send(0, GetParam().event(1));
  gw.send(0, GetParam().event(2));
  gw.close(0);
  ASSERT_TRUE(ended_within(s.forwarder));
  EXPECT_TRUE(logs.contains(warn, IBKR, ended_line()));
  EXPECT_EQ(s.next(5s), true);
  EXPECT_EQ(s.next(5s), true);
  EXPECT_EQ(s.next(5s), false);
}

TEST_P(IbkrForwarder, HoldsItsOwnShareOfTheClient) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto s = started(c);
  c.reset();  // the caller lets go: the forwarder's share keeps the connection
  gw.send(0, GetParam().event(1));
  EXPECT_EQ(s.next(5s), true);
  EXPECT_FALSE(gw.wait_closed(0, 100ms));
  s.forwarder.abort();
  EXPECT_TRUE(gw.wait_closed(0)) << "the forwarder's end released the last share";
}

// The gateway stops reading and a large frame fills the socket ahead of the forwarder's request: ending
// the forwarder does not wait for that write. The forwarder ends by itself once the write completes (its
// usual lines and cancel), the connection closes, or the write's bound passes (the ERROR line of a request
// that could not be made, either way); past the bound the client closes the connection itself, while
// this test still holds the client, and what the connection held is let go.
TEST_P(IbkrForwarder, EndingItDoesNotWaitForARequestWriteThatCannotComplete) {
  enum class Then { ReadsAgain, Closes, BoundPasses };
  struct Ending {
    const char* name;
    Then then;
  };
  const Ending endings[] = {{"the gateway reads again", Then::ReadsAgain},
                            {"the gateway closes", Then::Closes},
                            {"the write's bound passes", Then::BoundPasses}};
  const testing::ClientSendBuffer client_buffer(vantrel::testing::SMALL_SOCKET_BUFFER_BYTES);
  gw.set_socket_buffers(vantrel::testing::SMALL_SOCKET_BUFFER_BYTES);
  std::size_t conn = 0;
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    logs.clear();
    // Long enough for the checks before the ending; for the other endings, far longer than any build
    // takes to reach them.
    const testing::RequestWriteTimeout bound(e.then == Then::BoundPasses ? 2s : 120s);
    gw.set_faults({vantrel::testing::Fault::DeafAfterSetup});
    auto c = connect();
    ASSERT_TRUE(c);
    // On the client's strand, where the forwarder starts after it: the jam is queued first.
    auto jamming = runtime::spawn(c->strand(), jam(c));
    auto s = GetParam().subscribe(c);
    ForwarderHandle f{std::move(s.forwarder), std::move(s.writing_request)};
    auto ended = std::make_shared<std::promise<void>>();
    auto ending = runtime::spawn(end_then_tell(f, ended));
    EXPECT_EQ(ended->get_future().wait_for(5s), std::future_status::ready) << "the end waited for the write";
    EXPECT_FALSE(f.task.finished());
    EXPECT_FALSE(logs.contains(spdlog::level::info, IBKR, active_line()))
        << "the request was written: the socket's buffers took the whole jam";

    if (e.then == Then::ReadsAgain) {
      gw.resume_reading(conn);
    } else if (e.then == Then::Closes) {
      gw.close(conn);
    }
    ASSERT_TRUE(ended_within(f.task, 10s));
    runtime::block_on(ending.join());
    if (e.then == Then::ReadsAgain) {
      EXPECT_TRUE(logs.contains(spdlog::level::info, IBKR, active_line()));
      EXPECT_TRUE(logs.contains(warn, IBKR, ended_line()));
      if (!GetParam().cancel.empty()) {
        EXPECT_TRUE(gw.wait_for_bytes(conn, gp::from_fields(GetParam().cancel).frame()));
      }
    } else {
      const auto errors = lines(spdlog::level::err);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_THAT(errors[0], ::testing::StartsWith("Failed to subscribe to "));
      EXPECT_FALSE(logs.contains(warn, IBKR, ended_line()));
    }
    if (e.then == Then::BoundPasses) {
      EXPECT_THAT(lines(spdlog::level::err),
                  ::testing::ElementsAre(::testing::EndsWith(": write to the gateway timed out after 2 s")));
      EXPECT_TRUE(logs.contains(spdlog::level::err, CLIENT,
                                "Gateway connection write failed: write to the gateway timed out after 2 s"));
      EXPECT_TRUE(gw.wait_closed(conn)) << "the connection stayed open past the bound";
      // The jam's own wait ends too, and nothing but this test holds the client any more.
      EXPECT_TRUE(ended_within(jamming));
      EXPECT_EQ(c.use_count(), 1);
    }
    jamming.abort();
    runtime::block_on(jamming.join());
    ++conn;
  }
}

INSTANTIATE_TEST_SUITE_P(Each, IbkrForwarder, ::testing::ValuesIn(KINDS),
                         [](const auto& info) { return std::string(info.param.name); });

// Depth rows left unread far past the depth channel hold up neither the trades of the same connection nor
// any row: the trade arrives at once, and every row still comes, in order, when the depth is read.
// A depth and a trade subscription on one connection.
class DepthAndTrades : public testing::SubscriptionTest {
 protected:
  DepthAndTrades() : SubscriptionTest("Market depth") {}

  // Waits until both requests reached the gateway and both forwarders are active; gives their ids.
  void wait_both_active(int& depth_id, int& trade_id) {
    auto depth_req = gw.wait_for_frame([](const ReceivedFrame& f) { return is_frame(f, "10"); });
    auto trade_req = gw.wait_for_frame([](const ReceivedFrame& f) { return is_frame(f, "97"); });
    ASSERT_TRUE(depth_req && trade_req);
    depth_id = std::stoi(depth_req->fields.at(2));
    trade_id = std::stoi(trade_req->fields.at(1));
    ASSERT_TRUE(
        logs.wait_for_message(spdlog::level::info, IBKR, "Trade tick subscription active for AAPL", 5s));
    ASSERT_TRUE(
        logs.wait_for_message(spdlog::level::info, IBKR, "Market depth subscription active for AAPL", 5s));
  }
};

class IbkrHeadOfLine : public DepthAndTrades {};

TEST_F(IbkrHeadOfLine, UnreadDepthDoesNotHoldTrades) {
  auto c = connect();
  ASSERT_TRUE(c);
  auto depth = keep(subscribe_market_depth(c, "AAPL", 10));
  auto trades = keep(subscribe_trades(c, "AAPL"));
  int depth_id = 0, trade_id = 0;
  ASSERT_NO_FATAL_FAILURE(wait_both_active(depth_id, trade_id));

  constexpr int rows = 5000;  // the depth channel holds 1000
  for (int i = 0; i < rows; ++i) gw.send(0, gp::market_depth(depth_id, i, 0, 1, 10, 1));
  gw.send(0, gp::tick_by_tick_trade(trade_id, 2, 7, 10.5, 3, 0, "ARCA", ""));
  auto trade = testing::recv_within(trades, 5s);
  ASSERT_TRUE(trade && *trade) << "the trade waited behind the unread depth";
  EXPECT_EQ((*trade)->time, "00:00:07");
  for (int i = 0; i < rows; ++i) {
    auto row = testing::recv_within(depth, 5s);
    ASSERT_TRUE(row && *row) << i;
    ASSERT_EQ((*row)->position, i);
  }
}

// A forwarder's chunk ends at FORWARD_CHUNK events or FORWARD_CHUNK_BYTES bytes, whichever comes
// first; one event above the bytes is a chunk of its own. Every row comes out once, whole, in order.
TEST(IbkrForwarderChunk, EndsAtItsCountOrItsBytes) {
  constexpr std::size_t MiB = 1024 * 1024;
  struct Case {
    const char* name;
    std::vector<std::size_t> maker_sizes;
    std::vector<std::size_t> chunks;
  };
  const Case cases[] = {
      {"short texts fill the count", std::vector<std::size_t>(FORWARD_CHUNK + 476, 4), {FORWARD_CHUNK, 476}},
      {"long texts fill the bytes", std::vector<std::size_t>(5, 3 * MiB / 2), {3, 2}},
      {"one above the bytes alone", {5 * MiB, 1024, 1024}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBatch frames;
    for (std::size_t i = 0; i < c.maker_sizes.size(); ++i) {
      const std::string maker(c.maker_sizes[i], static_cast<char>('A' + i % 26));
      frames.push_back(gp::market_depth_l2(187, 9000, static_cast<int>(i), maker, 0, 1, 10.0, 100).body());
    }
    FieldReader msg({}, 187);
    std::vector<std::size_t> chunks;
    std::vector<DepthEvent> all;
    for (std::size_t i = 0; i < frames.size();) {
      std::vector<DepthEvent> events;
      std::size_t held = 0;
      ForwardItem<DepthEvent> stop = ForwardSkip{};
      i = decode_frames(frames, i, msg, &decode_depth_item, events, held, stop);
      ASSERT_TRUE(std::holds_alternative<ForwardSkip>(stop));
      std::size_t want_held = 0;
      for (const auto& e : events) want_held += held_bytes(e);
      EXPECT_EQ(held, want_held);
      chunks.push_back(events.size());
      for (auto& e : events) all.push_back(std::move(e));
    }
    EXPECT_EQ(chunks, c.chunks);
    ASSERT_EQ(all.size(), c.maker_sizes.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      EXPECT_EQ(all[i].position, static_cast<int>(i));
      EXPECT_EQ(all[i].market_maker.size(), c.maker_sizes[i]);
    }
  }
}

// Long texts far past every byte bound on the way, on two subscriptions of one connection: each is
// held back rather than dropped or cut, and every event still arrives whole and in order as both are
// read.
class IbkrLongTexts : public DepthAndTrades {};

TEST_F(IbkrLongTexts, EveryEventArrivesWholeAndInOrder) {
  // The reader's bound a quarter of what the two streams send together, so it holds the reader too.
  const testing::RouteBufferBytes route_bound(4u << 20);
  auto c = connect();
  ASSERT_TRUE(c);
  auto depth = keep(subscribe_market_depth(c, "AAPL", 10));
  auto trades = keep(subscribe_trades(c, "AAPL"));
  int depth_id = 0, trade_id = 0;
  ASSERT_NO_FATAL_FAILURE(wait_both_active(depth_id, trade_id));

  // Every text a socket read or more, a trade's more than the frame reader and a spare batch keep; each
  // stream half as much again as its channel holds, the depth's past the forwarder's chunk too.
  const std::size_t exchange_bytes = 1024 * 1024, maker_bytes = 256 * 1024;
  const int n_rows = static_cast<int>(3 * DEPTH_CHANNEL_BYTES / 2 / maker_bytes);
  const int n_trades = static_cast<int>(3 * TRADE_CHANNEL_BYTES / 2 / exchange_bytes);
  ASSERT_EQ(n_trades * 2, n_rows) << "a trade goes with every second row";
  auto text = [](std::size_t n, int i) { return std::to_string(i) + std::string(n, 'x'); };
  for (int i = 0; i < n_rows; ++i) {
    gw.send(0, gp::market_depth_l2(187, depth_id, i, text(maker_bytes, i), 0, 1, 10.0, 1));
    if (i % 2 == 0) gw.send(0, gp::tick_by_tick_trade(trade_id, 2, i, 10.5, 3, 0, text(exchange_bytes, i / 2), ""));
  }
  int rows = 0, trades_seen = 0;
  // Ends early only when neither stream moves for this long, however long the whole takes.
  constexpr auto STALL = 20s;
  auto moved = std::chrono::steady_clock::now();
  while ((rows < n_rows || trades_seen < n_trades) && std::chrono::steady_clock::now() - moved < STALL) {
    if (auto row = testing::recv_within(depth, 5ms)) {
      ASSERT_TRUE(*row) << "the depth stream ended at row " << rows;
      EXPECT_EQ((*row)->position, rows);
      EXPECT_TRUE((*row)->market_maker == text(maker_bytes, rows)) << "row " << rows << " is not whole";
      ++rows;
      moved = std::chrono::steady_clock::now();
    }
    if (auto trade = testing::recv_within(trades, 5ms)) {
      ASSERT_TRUE(*trade) << "the trade stream ended at trade " << trades_seen;
      EXPECT_TRUE((*trade)->exchange == text(exchange_bytes, trades_seen))
          << "trade " << trades_seen << " is not whole";
      ++trades_seen;
      moved = std::chrono::steady_clock::now();
    }
  }
  EXPECT_EQ(rows, n_rows);
  EXPECT_EQ(trades_seen, n_trades);
}

}  // namespace
}  // namespace vantrel::ibkr
