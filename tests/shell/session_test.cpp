// Whole sessions end to end: the dispatcher, session start and stop, the subscriptions and the feed tasks
// against the fake gateway, with the recording host standing in for the window.
#include "shell/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/client_requests.hpp"
#include "proto/messages.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"
#include "support/shell_calls.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeGateway;
using testing::ReceivedFrame;
namespace gp = gateway_proto;

constexpr std::int64_t TRADE_TIME = 1767225600 + 14 * 3600 + 30 * 60 + 5;  // 14:30:05 UTC

class ShellSession : public testing::SessionFixture {
 protected:
  ShellSession() {
    gw.set_responder([this](const ReceivedFrame& f) { return respond(f); });
  }

  std::vector<gp::FieldWriter> respond(const ReceivedFrame& f) {
    const int sv = gw.server_version();
    auto req = gp::decode_client_request(f.fields, sv);
    if (!req) return {};
    const int id = req->request_id;
    switch (req->message_id) {
      case 9:
        if (hold_details) {
          held_details.store(id);
          return {};
        }
        if (!with_details) return {gp::contract_data_end(id)};
        return {gp::contract_data(sv, id, gp::ContractDataRecord{}), gp::contract_data_end(id)};
      case 10: {
        depth_request.store(id);
        // An account without deep data for the symbol: the subscription stays open and never sends a row.
        if (req->symbol == "MSFT" && refuse_msft_depth)
          return {gp::error_message(sv, id, 354, "Requested market data is not subscribed.")};
        std::vector<gp::FieldWriter> out = {gp::market_depth_l2(sv, id, 0, "NSDQ", 0, 1, 10.0, 100),
                                               gp::market_depth_l2(sv, id, 1, "ARCA", 0, 1, 10.0, 50),
                                               gp::market_depth_l2(sv, id, 0, "ARCA", 0, 0, 10.5, 200)};
        return out;
      }
      case 97:
        trade_request.store(id);
        return {gp::tick_by_tick_trade(id, 2, TRADE_TIME, 10.25, 100, 0, "NSDQ", ""),
                gp::tick_by_tick_trade(id, 2, TRADE_TIME + 1, 10.3, 7, 0, "ARCA", "")};
      case 1:
        volume_request.store(id);
        return {gp::tick_string(id, 48, gp::rt_volume_text(10.25, 100, 1767225600000, 123456, 10.2))};
      default:
        return {};
    }
  }

  // The rows of the depth request on that connection; its forwarder sends it after the start returned.
  int requested_rows(std::size_t connection) {
    auto f = gw.wait_for_frame([&](const ReceivedFrame& r) {
      return r.connection == connection && !r.fields.empty() && r.fields[0] == "10";
    });
    if (!f) return -1;
    auto req = gp::decode_client_request(f->fields, gw.server_version());
    return req ? req->rows : -1;
  }

  // Answers a held contract-details request (see hold_details).
  void release_details(std::size_t connection) {
    const int sv = gw.server_version();
    gw.send(connection, gp::contract_data(sv, held_details.load(), gp::ContractDataRecord{}));
    gw.send(connection, gp::contract_data_end(held_details.load()));
  }

  bool with_details = true;
  std::atomic<bool> refuse_msft_depth{false};
  std::atomic<bool> hold_details{false};  // the contract details wait for release_details()
  std::atomic<int> held_details{0};
  std::atomic<int> depth_request{0};
  std::atomic<int> trade_request{0};
  std::atomic<int> volume_request{0};
};

constexpr const char* BOOK =
    R"("bids":[{"price":10.0,"total_size":150,"exchanges":[["NSDQ",100],["ARCA",50]]}],)"
    R"("asks":[{"price":10.5,"total_size":200,"exchanges":[["ARCA",200]]}],)"
    R"("spread":0.5,"best_bid":10.0,"best_ask":10.5,"update_count":3,"pressure":0.75,)";

TEST_F(ShellSession, FullSessionThenDisconnect) {
  ASSERT_EQ(text("connect", R"({"symbol":" aapl ","depth":15})"), "null");
  const auto names = host->event_names();
  ASSERT_GE(names.size(), 2u);
  // The start's own events come first, in this order; the feeds' records only after them.
  EXPECT_EQ(names[0], "company-info");
  EXPECT_EQ(names[1], "connection-status");
  EXPECT_EQ(host->events()[0].json,
            R"({"long_name":"APPLE INC","industry":"Technology","category":"Computers"})");
  EXPECT_EQ(host->events()[1].json, R"({"connected":true,"symbol":"AAPL","ibkr_rows":15})");
  EXPECT_EQ(host->titles(), std::vector<std::string>{"AAPL Oriel"});
  EXPECT_EQ(requested_rows(0), 15);

  // All three rows are applied before one record: the book as the gateway sent it.
  auto update = depth_update_with(R"("update_count":3)");
  ASSERT_TRUE(update) << "no depth-update with the three rows";
  EXPECT_NE(update->json.find(BOOK), std::string::npos) << update->json;

  ASSERT_TRUE(host->wait_for("trade-update", 2));
  const auto trades = host->events_named("trade-update");
  EXPECT_EQ(trades[0].json, R"({"time":"14:30:05","price":10.25,"size":100,"exchange":"NSDQ"})");
  EXPECT_EQ(trades[1].json, R"({"time":"14:30:06","price":10.3,"size":7,"exchange":"ARCA"})");

  // The RT Volume reading reaches the page with a later depth record (one is re-emitted by a set_depth).
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       testing::read(state->total_volume) != 123456.0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(testing::read(state->total_volume), 123456.0) << "the RT Volume reading did not reach the state";
  ASSERT_EQ(text("set_depth", R"({"depth":14})"), "null");  // rows 15 in the band: no restart
  const auto before = host->count("depth-update");
  auto with_volume = depth_update_with(R"("total_volume":123456.0,"vwap":10.2)", before - 1);
  ASSERT_TRUE(with_volume);

  auto s = testing::parse(testing::state_json(host, state));
  EXPECT_TRUE(s["connected"].GetBool());
  EXPECT_EQ(s["depth"].GetUint64(), 14u);
  EXPECT_EQ(s["ibkr_rows"].GetInt(), 15);
  EXPECT_STREQ(s["company_info"]["long_name"].GetString(), "APPLE INC");

  ASSERT_EQ(text("disconnect"), "null");
  // The stop ended and joined the forwarders: their last lines are out, the cancels queued, and the
  // last share of the client gone with them.
  for (const char* line : {"Market depth stream ended for AAPL", "Trade tick stream ended for AAPL",
                           "RT Volume stream ended for AAPL"})
    EXPECT_TRUE(logs.contains(spdlog::level::warn, "vantrel::ibkr", line)) << line;
  EXPECT_TRUE(runtime::block_on(state->forwarders.lock())->empty());
  EXPECT_TRUE(gw.wait_closed(0));
  const auto statuses = host->events_named("connection-status");
  EXPECT_EQ(statuses.back().json, R"({"connected":false,"symbol":"AAPL","ibkr_rows":15})");
  EXPECT_EQ(host->titles().back(), "Oriel");
  EXPECT_EQ(host->events().back().name, "connection-status");  // nothing of the session after its stop
  EXPECT_EQ(testing::state_json(host, state),
            R"({"symbol":"AAPL","connected":false,"depth":14,"ibkr_rows":15,)"
            R"("company_info":{"long_name":"APPLE INC","industry":"Technology","category":"Computers"},)"
            R"("stats_visible":true,"always_on_top":false})");
  EXPECT_EQ(testing::read(state->total_volume), 0.0);
  EXPECT_EQ(testing::read(state->vwap), 0.0);
  EXPECT_EQ(testing::read(state->book).update_count, 3u);  // kept after the stop
  EXPECT_FALSE(testing::holds(state->shutdown_tx));
  EXPECT_FALSE(testing::holds(state->depth_task));
  EXPECT_FALSE(testing::holds(state->trade_task));
  EXPECT_FALSE(testing::holds(state->volume_task));

  // The depth subscription is cancelled once its forwarder notices the receiver went.
  gw.send(0, gp::market_depth_l2(gw.server_version(), depth_request.load(), 5, "IEX", 0, 1, 9.0, 1));
  EXPECT_TRUE(
      gw.wait_for_frame([](const ReceivedFrame& f) { return !f.fields.empty() && f.fields[0] == "11"; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(host->events().back().name, "connection-status");
}

TEST_F(ShellSession, NoContractDetails) {
  with_details = false;
  ASSERT_EQ(text("connect", R"({"symbol":"zzzz","depth":15})"), "null");
  ASSERT_FALSE(host->event_names().empty());
  EXPECT_EQ(host->event_names()[0], "connection-status");
  EXPECT_EQ(host->count("company-info"), 0u);
  EXPECT_TRUE(depth_update_with(R"("update_count":3)"));
  auto s = testing::parse(testing::state_json(host, state));
  EXPECT_TRUE(s["connected"].GetBool());
  EXPECT_TRUE(s["company_info"].IsNull());
}

TEST_F(ShellSession, RowsRequestedAreTheLargerOfDepthAndConfiguredRows) {
  struct Case {
    std::int32_t configured;
    std::uint64_t depth;
    std::int32_t requested;
  };
  std::size_t connection = 0;
  for (const Case tc : {Case{10, 15, 15}, Case{30, 15, 30}, Case{10, 3, 10}}) {
    SCOPED_TRACE(tc.configured);
    Args a = testing::args_for_port(gw.port());
    a.ibkr_rows = tc.configured;
    state = std::make_shared<AppState>(a);
    ASSERT_EQ(text("connect", R"({"symbol":"aapl","depth":)" + std::to_string(tc.depth) + "}"), "null");
    // connect raises the depth to 10 first; the rows then come from the start.
    EXPECT_EQ(requested_rows(connection++), tc.requested);
    EXPECT_EQ(testing::read(state->ibkr_rows), tc.requested);
    EXPECT_EQ(host->events_named("connection-status").back().json,
              R"({"connected":true,"symbol":"AAPL","ibkr_rows":)" + std::to_string(tc.requested) + "}");
    ASSERT_EQ(text("disconnect"), "null");
  }
  EXPECT_EQ(rows_to_request(15, 10), 15);
  EXPECT_EQ(rows_to_request(std::uint64_t{1} << 32 | 12, 10), 12);  // the low 32 bits of the depth
}

TEST_F(ShellSession, DepthRefusedByServerVersionEndsTheDepthFeedOnly) {
  gw.set_server_version(145);
  ASSERT_EQ(text("connect", R"({"symbol":"aapl","depth":15})"), "null");
  ASSERT_TRUE(testing::task_ended_within(state->depth_task, 5s));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "vantrel_gui", "IBKR depth stream ended"));
  ASSERT_TRUE(host->wait_for("connection-status", 2));
  const auto statuses = host->events_named("connection-status");
  EXPECT_EQ(statuses[0].json, R"({"connected":true,"symbol":"AAPL","ibkr_rows":15})");
  EXPECT_EQ(statuses[1].json, R"({"connected":false,"symbol":"AAPL","ibkr_rows":15})");
  EXPECT_EQ(host->titles(), std::vector<std::string>{"AAPL Oriel"});  // the title keeps the symbol
  // The feed's first tick shows the empty book, unless the channel had closed before the task first
  // looked; nothing more either way.
  const auto updates = host->events_named("depth-update");
  EXPECT_LE(updates.size(), 1u);
  for (const auto& u : updates) EXPECT_EQ(u.json.find(R"({"bids":[],"asks":[],)"), 0u) << u.json;
  // Trades go on.
  EXPECT_TRUE(host->wait_for("trade-update", 2));
  EXPECT_FALSE(testing::parse(testing::state_json(host, state))["connected"].GetBool());
  // The session still stands until a stop: its handles are kept.
  EXPECT_TRUE(testing::holds(state->shutdown_tx));
  EXPECT_TRUE(testing::holds(state->trade_task));
}

TEST_F(ShellSession, SecondStartWaitsForTheFirstThenReplacesIt) {
  bool recognised = false;
  auto first = testing::dispatch(host, state, "connect", R"({"symbol":"aapl","depth":15})", &recognised);
  ASSERT_TRUE(recognised);
  // The first start holds the session lock once it asks for the contract details.
  ASSERT_TRUE(
      gw.wait_for_frame([](const ReceivedFrame& f) { return f.connection == 0 && f.fields.at(0) == "9"; }));
  auto second = testing::dispatch(host, state, "connect", R"({"symbol":"msft","depth":15})", &recognised);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().ok());
  EXPECT_TRUE(second.get().ok());

  std::vector<std::string> starts;
  for (const auto& e : host->events())
    if (e.name == "company-info" || e.name == "connection-status") starts.push_back(e.name + " " + e.json);
  EXPECT_EQ(starts,
            (std::vector<std::string>{
                R"(company-info {"long_name":"APPLE INC","industry":"Technology","category":"Computers"})",
                R"(connection-status {"connected":true,"symbol":"AAPL","ibkr_rows":15})",
                R"(company-info {"long_name":"APPLE INC","industry":"Technology","category":"Computers"})",
                R"(connection-status {"connected":true,"symbol":"MSFT","ibkr_rows":15})",
            }));
  EXPECT_EQ(host->titles(), (std::vector<std::string>{"AAPL Oriel", "MSFT Oriel"}));
  EXPECT_EQ(gw.connection_count(), 2u);
  // The new session's book starts empty again: its first record counts only its own three rows.
  const auto seen = host->count("depth-update");
  ASSERT_TRUE(depth_update_with(R"("update_count":3)", seen > 0 ? seen - 1 : 0));
  EXPECT_EQ(testing::read(state->symbol), "MSFT");
}

TEST_F(ShellSession, StopWhileEventsWait) {
  ASSERT_EQ(text("connect", R"({"symbol":"aapl","depth":15})"), "null");
  ASSERT_TRUE(depth_update_with(R"("update_count":3)"));
  // A burst the feed is still working through when the stop arrives.
  const int sv = gw.server_version();
  const int id = depth_request.load();
  for (int i = 0; i < 2000; ++i)
    gw.send(0, gp::market_depth_l2(sv, id, i % 40, "NSDQ", 0, 1, 10.0 - i % 40 * 0.01, 1 + i));
  for (int i = 0; i < 200; ++i)
    gw.send(0, gp::tick_by_tick_trade(trade_request.load(), 2, TRADE_TIME, 10.0, 1, 0, "X", ""));
  ASSERT_EQ(text("disconnect"), "null");
  const auto at_stop = host->events();
  ASSERT_FALSE(at_stop.empty());
  EXPECT_EQ(at_stop.back().json, R"({"connected":false,"symbol":"AAPL","ibkr_rows":15})");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host->events().size(), at_stop.size())
      << "an event of the stopped session arrived after its stop";
  EXPECT_FALSE(testing::read(state->connected));
}

// A disconnect that lands while a start is under way stands. Landing while the gateway holds the contract
// details, it ends that wait at once: the start answers that it was cancelled, closes its connection,
// requests no depth and tells the page nothing. Landing after the subscriptions went out (the start held
// at its connected mark), it waits for the start's remaining steps and then stops the whole session.
// Either way nothing of a session is left and its connection closes.
TEST_F(ShellSession, DisconnectDuringAStartStands) {
  struct Case {
    const char* name;
    bool after_subscribing;
    const char* start_answer;
    const char* last_status;  // a start that gave up stored no rows: the configured 10 stay
  };
  const Case cases[] = {
      {"during the contract details", false, "error: Session start cancelled by disconnect",
       R"({"connected":false,"symbol":"AAPL","ibkr_rows":10})"},
      {"after the subscriptions", true, "null", R"({"connected":false,"symbol":"AAPL","ibkr_rows":15})"},
  };
  std::size_t conn = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::size_t events_before = host->events().size();
    const std::size_t titles_before = host->titles().size();
    held_details = 0;
    hold_details = true;
    bool recognised = false;
    auto starting = testing::dispatch(host, state, "connect", R"({"symbol":"aapl","depth":15})", &recognised);
    // Held by the gateway, not merely received: only then is the start known to wait on it.
    for (int i = 0; i < 5000 && held_details.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_NE(held_details.load(), 0) << "the gateway did not hold the contract details";

    std::future<testing::Answer> stopping;
    if (tc.after_subscribing) {
      // Past the start's own stop now, so only its connected mark waits here.
      std::optional<runtime::AsyncMutex<bool>::Guard> connected(runtime::block_on(state->connected.lock()));
      release_details(conn);
      for (int i = 0; i < 5000 && state->connected.waiting() < 1; ++i) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(state->connected.waiting(), 1u) << "the start did not reach its connected mark";
      stopping = testing::dispatch(host, state, "disconnect", "{}", &recognised);
      for (int i = 0; i < 5000 && state->session_call.waiting() < 1; ++i) std::this_thread::sleep_for(1ms);
      ASSERT_EQ(state->session_call.waiting(), 1u) << "the disconnect did not wait for the start's steps";
      EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
      connected.reset();
    } else {
      // The details are never answered: only the disconnect can end this wait.
      stopping = testing::dispatch(host, state, "disconnect", "{}", &recognised);
    }
    ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(stopping.get().ok());
    ASSERT_EQ(starting.wait_for(5s), std::future_status::ready) << "the start still waits on the gateway";
    hold_details = false;
    EXPECT_EQ(testing::answer_text(testing::Call{true, starting.get()}), tc.start_answer);

    EXPECT_TRUE(gw.wait_closed(conn)) << "the start's connection stayed open";
    EXPECT_FALSE(testing::holds(state->shutdown_tx));
    EXPECT_FALSE(testing::holds(state->depth_task));
    EXPECT_FALSE(testing::holds(state->trade_task));
    EXPECT_FALSE(testing::holds(state->volume_task));
    EXPECT_TRUE(runtime::block_on(state->forwarders.lock())->empty());
    EXPECT_FALSE(testing::read(state->connected));
    EXPECT_EQ(testing::read(state->symbol), "AAPL");

    // The page's last word from this start is the disconnect's; a start that gave up told it nothing.
    const auto events = host->events();
    std::vector<std::string> statuses;
    for (std::size_t i = events_before; i < events.size(); ++i)
      if (events[i].name == "connection-status") statuses.push_back(events[i].json);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back(), tc.last_status);
    EXPECT_EQ(statuses.size(), tc.after_subscribing ? 2u : 1u);
    const auto titles = host->titles();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back(), "Oriel");
    EXPECT_EQ(titles.size() - titles_before, tc.after_subscribing ? 2u : 1u);
    if (!tc.after_subscribing) {
      EXPECT_FALSE(gw.wait_for_frame(
          [&](const ReceivedFrame& f) { return f.connection == conn && f.fields.at(0) == "10"; }, 0ms))
          << "the cancelled start requested depth";
    }
    ++conn;
  }
}

TEST_F(ShellSession, BackToBackCallsEndAsTheirOrderSays) {
  // Dispatched with no gap, as a page sends them: their tasks may run in either order, and only the order
  // of the calls may decide.
  struct Case {
    const char* name;
    bool running_before;
    std::vector<std::pair<const char*, const char*>> calls;
    bool connected_after;
  };
  const Case cases[] = {
      {"connect, disconnect", false, {{"connect", R"({"symbol":"aapl","depth":15})"}, {"disconnect", "{}"}}, false},
      {"disconnect, connect", true, {{"disconnect", "{}"}, {"connect", R"({"symbol":"aapl","depth":15})"}}, true},
      {"a restarting set_depth, disconnect", true, {{"set_depth", R"({"depth":30})"}, {"disconnect", "{}"}}, false},
      {"disconnect, a restarting set_depth", true, {{"disconnect", "{}"}, {"set_depth", R"({"depth":30})"}}, true},
  };
  constexpr int ROUNDS = 20;
  for (const auto& tc : cases) {
    for (int round = 0; round < ROUNDS; ++round) {
      SCOPED_TRACE(::testing::Message() << tc.name << ", round " << round);
      if (tc.running_before) {
        ASSERT_EQ(text("connect", R"({"symbol":"aapl","depth":15})"), "null");
      } else {
        ASSERT_EQ(text("disconnect"), "null");
      }
      const std::size_t statuses_before = host->events_named("connection-status").size();
      std::vector<std::future<testing::Answer>> answers;
      bool recognised = false;
      for (const auto& [command, args] : tc.calls)
        answers.push_back(testing::dispatch(host, state, command, args, &recognised));
      std::vector<std::string> got;
      for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
        got.push_back(testing::answer_text(testing::Call{true, a.get()}));
      }
      // A start that a later disconnect ended answers so; every other call succeeds.
      for (std::size_t i = 0; i < got.size(); ++i) {
        const bool a_start_before_the_disconnect = !tc.connected_after && i + 1 < got.size();
        if (a_start_before_the_disconnect && got[i] != "null") {
          EXPECT_EQ(got[i], "error: Session start cancelled by disconnect");
        } else {
          EXPECT_EQ(got[i], "null") << tc.calls[i].first;
        }
      }

      EXPECT_EQ(testing::read(state->connected), tc.connected_after);
      EXPECT_EQ(testing::holds(state->shutdown_tx), tc.connected_after);
      EXPECT_EQ(testing::holds(state->depth_task), tc.connected_after);
      const auto statuses = host->events_named("connection-status");
      ASSERT_GT(statuses.size(), statuses_before) << "the page was told nothing";
      const bool told_connected = statuses.back().json.find(R"("connected":true)") != std::string::npos;
      EXPECT_EQ(told_connected, tc.connected_after) << statuses.back().json;
      EXPECT_EQ(host->titles().back(), tc.connected_after ? "AAPL Oriel" : "Oriel");
      if (!tc.connected_after) {
        for (std::size_t conn = 0; conn < gw.connection_count(); ++conn)
          EXPECT_TRUE(gw.wait_closed(conn, 60s)) << "connection " << conn << " stayed open";
      }
    }
  }
}

// A depth change that restarts the session restarts the symbol of the last connect made before it, whether
// or not that connect's start had run when the change was made; a connect made after it has the last word.
// Dispatched with no gap, as a page sends them, their tasks may run in either order.
TEST_F(ShellSession, ADepthChangeRestartsTheSymbolOfTheConnectBeforeIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> calls;
  };
  const Case cases[] = {
      {"connect, then a restarting set_depth",
       {{"connect", R"({"symbol":"msft","depth":15})"}, {"set_depth", R"({"depth":30})"}}},
      {"a restarting set_depth, then connect",
       {{"set_depth", R"({"depth":30})"}, {"connect", R"({"symbol":"msft","depth":15})"}}},
  };
  constexpr int ROUNDS = 10;
  for (const auto& tc : cases) {
    for (int round = 0; round < ROUNDS; ++round) {
      SCOPED_TRACE(::testing::Message() << tc.name << ", round " << round);
      ASSERT_EQ(text("connect", R"({"symbol":"abat","depth":15})"), "null");  // rows 15: 30 restarts
      std::vector<std::future<testing::Answer>> answers;
      bool recognised = false;
      for (const auto& [command, args] : tc.calls)
        answers.push_back(testing::dispatch(host, state, command, args, &recognised));
      for (auto& a : answers) {
        ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(testing::answer_text(testing::Call{true, a.get()}), "null");
      }
      EXPECT_EQ(testing::read(state->symbol), "MSFT");
      EXPECT_EQ(host->titles().back(), "MSFT Oriel");
      const auto status = host->events_named("connection-status").back().json;
      EXPECT_EQ(status.rfind(R"({"connected":true,"symbol":"MSFT",)", 0), 0u) << status;
      // The session left running is the last connection's, it asked for MSFT's depth, and every other
      // connection is closed.
      const std::size_t last = gw.connection_count() - 1;
      const auto depth = gw.wait_for_frame(
          [&](const ReceivedFrame& f) { return f.connection == last && f.fields.at(0) == "10"; });
      ASSERT_TRUE(depth) << "the last session requested no depth";
      EXPECT_EQ(gp::decode_client_request(depth->fields, gw.server_version())->symbol, "MSFT");
      for (std::size_t c = 0; c < last; ++c) EXPECT_TRUE(gw.wait_closed(c)) << "connection " << c;
      EXPECT_FALSE(gw.wait_closed(last, 0ms));
    }
  }
}

// A new session's book reaches the page at its first tick, an empty one too: a symbol whose depth the
// gateway refuses does not leave the previous symbol's ladder on the page.
TEST_F(ShellSession, ANewSessionShowsItsOwnBookAtOnceEvenWhenItsDepthIsRefused) {
  ASSERT_EQ(text("connect", R"({"symbol":"aapl","depth":15})"), "null");
  ASSERT_TRUE(depth_update_with(R"("update_count":3)"));
  refuse_msft_depth = true;
  ASSERT_EQ(text("connect", R"({"symbol":"msft","depth":15})"), "null");
  // The start told the page before it answered; the first record after MSFT's status is the new book.
  const auto events = host->events();
  std::optional<std::size_t> status_at;
  for (std::size_t k = 0; k < events.size(); ++k)
    if (events[k].json == R"({"connected":true,"symbol":"MSFT","ibkr_rows":15})") status_at = k;
  ASSERT_TRUE(status_at);
  std::size_t updates_before = 0;
  for (std::size_t k = 0; k < *status_at; ++k) updates_before += events[k].name == "depth-update";
  const auto first = host->wait_for("depth-update", updates_before + 1);
  ASSERT_TRUE(first) << "the new session's book never reached the page";
  EXPECT_NE(first->json.find(R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,)"
                             R"("update_count":0,)"),
            std::string::npos)
      << first->json;
  EXPECT_TRUE(logs.wait_for(
      [](const std::vector<testing::LogRecord>& records) {
        return std::any_of(records.begin(), records.end(), [](const testing::LogRecord& r) {
          return r.level == spdlog::level::warn && r.message.starts_with("Depth error for MSFT");
        });
      },
      5s))
      << "the gateway's refusal did not arrive";
  // Nothing changes after it: no further record.
  const auto seen = host->count("depth-update");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host->count("depth-update"), seen);
  EXPECT_TRUE(testing::read(state->connected));
}

// A page that has just loaded asks for the state once it listens: the next tick shows it the book held,
// though the book did not change, and nothing follows while it stays so. Trades are not replayed.
TEST_F(ShellSession, GetStateMakesTheNextTickShowTheHeldBook) {
  ASSERT_EQ(text("connect", R"({"symbol":"aapl","depth":15})"), "null");
  const auto held = depth_update_with(R"("update_count":3)");
  ASSERT_TRUE(held);
  ASSERT_TRUE(host->wait_for("trade-update", 2));
  // Quiet from here on: no further record.
  std::this_thread::sleep_for(300ms);
  const auto quiet = host->count("depth-update");
  const auto trades = host->count("trade-update");
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(host->count("depth-update"), quiet) << "the book was not quiet";

  for (int load = 1; load <= 2; ++load) {  // the first load and a reload
    SCOPED_TRACE(load);
    const auto before = host->count("depth-update");
    ASSERT_EQ(testing::parse(testing::state_json(host, state))["connected"].GetBool(), true);
    const auto shown = host->wait_for("depth-update", before + 1);
    ASSERT_TRUE(shown) << "the held book was not emitted after get_state";
    EXPECT_NE(shown->json.find(BOOK), std::string::npos) << shown->json;
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(host->count("depth-update"), before + 1);
  }
  EXPECT_EQ(host->count("trade-update"), trades);
}

TEST_F(ShellSession, SetDepthRestartsOutsideTheBandAndAfterDisconnect) {
  ASSERT_EQ(text("connect", R"({"symbol":"aapl","depth":15})"), "null");
  ASSERT_EQ(text("set_depth", R"({"depth":20})"), "null");  // rows 15 below 20: restart
  EXPECT_EQ(requested_rows(1), 20);
  EXPECT_EQ(host->events_named("connection-status").back().json,
            R"({"connected":true,"symbol":"AAPL","ibkr_rows":20})");
  EXPECT_EQ(gw.connection_count(), 2u);

  ASSERT_EQ(text("disconnect"), "null");
  ASSERT_EQ(text("set_depth", R"({"depth":25})"), "null");
  EXPECT_EQ(host->events_named("connection-status").back().json,
            R"({"connected":true,"symbol":"AAPL","ibkr_rows":25})");
  EXPECT_EQ(host->titles().back(), "AAPL Oriel");
  EXPECT_TRUE(testing::read(state->connected));
}

TEST_F(ShellSession, FailedStartAfterARunningSession) {
  ASSERT_EQ(text("connect", R"({"symbol":"aapl","depth":15})"), "null");
  gw.stop_listening();  // the next connection is refused
  const auto t = text("connect", R"({"symbol":"msft","depth":20})");
  EXPECT_EQ(t.rfind("error: IBKR connect failed: ", 0), 0u) << t;
  // The previous session was stopped first and the new symbol is stored; the page was told, before the
  // answer, that no session runs, with the stored symbol and rows. The title keeps the old symbol.
  const auto events_at_failure = host->events();
  ASSERT_FALSE(events_at_failure.empty());
  EXPECT_EQ(events_at_failure.back().name, "connection-status");
  EXPECT_EQ(events_at_failure.back().json, R"({"connected":false,"symbol":"MSFT","ibkr_rows":15})");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(host->events().size(), events_at_failure.size()) << "the stopped session still emitted";
  EXPECT_EQ(host->count("connection-status"), 2u);
  EXPECT_EQ(host->count("company-info"), 1u);
  EXPECT_EQ(host->titles(), std::vector<std::string>{"AAPL Oriel"});
  EXPECT_EQ(testing::state_json(host, state),
            R"({"symbol":"MSFT","connected":false,"depth":20,"ibkr_rows":15,"company_info":null,)"
            R"("stats_visible":true,"always_on_top":false})");
  EXPECT_EQ(testing::read(state->book).update_count, 0u);
  EXPECT_FALSE(testing::holds(state->depth_task));

  // A start that finds no session running tells nothing when it fails.
  const auto statuses = host->count("connection-status");
  EXPECT_EQ(text("connect", R"({"symbol":"nvda","depth":20})").rfind("error: IBKR connect failed: ", 0), 0u);
  EXPECT_EQ(host->count("connection-status"), statuses);
}

}  // namespace
}  // namespace vantrel::shell
