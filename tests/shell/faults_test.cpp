// The whole back end against a misbehaving gateway: every command goes through dispatch_command with JSON
// argument texts, the way the host calls it, and after each fault get_state must tell what happened.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "ibkr/forwarder_handle.hpp"
#include "ibkr/wire/frame_length.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "proto/messages.hpp"
#include "shell/session.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"
#include "support/session_fixture.hpp"
#include "support/shell_calls.hpp"
#include "support/shorter_bound.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeGateway;
using testing::Fault;
using ::testing::HasSubstr;
using testing::ReceivedFrame;
using ::testing::StartsWith;
namespace gp = gateway_proto;

constexpr const char* CONNECT = R"({"symbol":"aapl","depth":15})";

// A symbol for a gateway that stops reading, with small socket buffers on both sides: each request
// carries it, so one alone is several times what the connection takes before the client's write waits.
constexpr std::size_t DEAF_SYMBOL_BYTES = 64 * 1024;

bool is_request(const ReceivedFrame& f, const char* id) { return !f.fields.empty() && f.fields[0] == id; }

std::string shown(const testing::Answer& a) { return a.ok() ? a.value() : "error: " + a.error(); }

// The fields of get_state that a fault may change, parsed from the page's answer.
struct Seen {
  std::string symbol;  // "null" when absent
  bool connected = false;
  std::int64_t rows = 0;
  bool has_company = false;
};

class ShellFaults : public testing::SessionFixture {
 protected:
  ShellFaults() : SessionFixture(make_args) {
    // Contract details for every symbol, and a small book for every depth request.
    gw.set_responder([this](const ReceivedFrame& f) -> std::vector<gp::FieldWriter> {
      const int sv = gw.server_version();
      if (is_request(f, "9")) {
        if (silent_details) return {};
        const int id = std::stoi(f.fields.at(2));
        return {gp::contract_data(sv, id, gp::ContractDataRecord{}), gp::contract_data_end(id)};
      }
      if (is_request(f, "10")) {
        const int id = std::stoi(f.fields.at(2));
        depth_ids[f.connection % depth_ids.size()].store(id);
        return {gp::market_depth_l2(sv, id, 0, "NSDQ", 0, 1, 10.0, 100),
                gp::market_depth_l2(sv, id, 0, "ARCA", 0, 0, 10.5, 200)};
      }
      return {};
    });
  }

  static Args make_args(std::uint16_t port) {
    Args a = testing::args_for_port(port);
    a.client_id = 100;
    a.ibkr_rows = 10;
    return a;
  }

  Seen seen() {
    const std::string json = testing::state_json(host, state);
    auto d = testing::parse(json);
    Seen s;
    if (!d.IsObject()) {
      ADD_FAILURE() << "get_state answered " << json;
      return s;
    }
    s.symbol = d["symbol"].IsString() ? d["symbol"].GetString() : "null";
    s.connected = d["connected"].GetBool();
    s.rows = d["ibkr_rows"].GetInt64();
    s.has_company = d["company_info"].IsObject();
    return s;
  }

  // connect answered null and the first depth-update of that session shows the gateway's two rows.
  void expect_running_session(std::size_t depth_updates_before) {
    const auto s = seen();
    EXPECT_TRUE(s.connected);
    EXPECT_EQ(s.symbol, "AAPL");
    EXPECT_EQ(s.rows, 15);
    EXPECT_TRUE(s.has_company);
    EXPECT_TRUE(wait_update_with(depth_updates_before, R"("best_bid":10.0,"best_ask":10.5)"))
        << "no depth-update of the new session with its book";
  }

  // Whether a depth-update after the first `skip` ones contains the text, within the timeout.
  bool wait_update_with(std::size_t skip, const std::string& text, std::chrono::milliseconds timeout = 5s) {
    return depth_update_with(text, skip, timeout).has_value();
  }

  // What the page was told from event `first` on, the feeds' records left out: "<name> <record>" each.
  static std::vector<std::string> told_from(const std::vector<testing::EmittedEvent>& events,
                                            std::size_t first) {
    std::vector<std::string> told;
    for (std::size_t i = first; i < events.size(); ++i)
      if (events[i].name != "depth-update" && events[i].name != "trade-update")
        told.push_back(events[i].name + " " + events[i].json);
    return told;
  }

  // The false "connection-status" events, counted.
  std::size_t disconnects() const {
    std::size_t n = 0;
    for (const auto& e : host->events_named("connection-status"))
      n += e.json.find(R"("connected":false)") == 1;
    return n;
  }
  bool wait_disconnects(std::size_t n, std::chrono::milliseconds timeout = 5s) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (disconnects() < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Whether the session's `n` forwarders are stored and each came to its request's write (the write may
  // be over) within the timeout: from then on a stop finds them writing, not yet to start.
  bool wait_forwarders_at_their_writes(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        const auto forwarders = runtime::block_on(state->forwarders.lock());
        const auto at_write =
            std::count_if(forwarders->begin(), forwarders->end(),
                          [](const ibkr::ForwarderHandle& f) { return f.writing_request.has_changed(); });
        if (forwarders->size() == n && static_cast<std::size_t>(at_write) == n) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
  }

  std::array<std::atomic<int>, 16> depth_ids{};
  std::atomic<bool> silent_details{false};  // the contract-details request is never answered
};

// A session that loses its connection while it runs: the depth feed tells the page once, get_state says
// not connected with the symbol kept, and the next connect opens a working session.
TEST_F(ShellFaults, ConnectionLostMidSession) {
  struct Case {
    const char* name;
    std::string before_close;  // raw bytes the gateway sends right before it closes
  };
  const std::string row = gp::market_depth_l2(187, 9001, 1, "BATS", 0, 1, 9.99, 300).frame();
  const Case cases[] = {
      {"clean close", ""},
      {"mid-frame: half a depth row", row.substr(0, row.size() / 2)},
      {"mid-frame: a length header only", row.substr(0, 3)},
      {"garbage bytes", std::string("\x00\x00\x00\x07zz\x00q\x00\xff\x00", 11)},
  };
  std::size_t conn = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::size_t updates = host->count("depth-update");
    const std::size_t downs = disconnects();
    ASSERT_EQ(text("connect", CONNECT), "null");
    ASSERT_TRUE(gw.wait_for_connections(conn + 1));
    expect_running_session(updates);

    if (!tc.before_close.empty()) gw.send_raw(conn, tc.before_close);
    gw.close(conn);
    ASSERT_TRUE(wait_disconnects(downs + 1));
    std::this_thread::sleep_for(150ms);  // a second "connection-status" false would come by now
    EXPECT_EQ(disconnects(), downs + 1);
    EXPECT_EQ(host->events_named("connection-status").back().json,
              R"({"connected":false,"symbol":"AAPL","ibkr_rows":15})");
    const auto s = seen();
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.symbol, "AAPL");
    EXPECT_EQ(s.rows, 15);
    ++conn;
  }
  // After all of them a new connect still works.
  const std::size_t updates = host->count("depth-update");
  ASSERT_EQ(text("connect", CONNECT), "null");
  expect_running_session(updates);
}

// Bytes that are no valid message keep the session and its book; an announced frame beyond the limit ends
// the connection, since the stream cannot be resynchronised after it.
TEST_F(ShellFaults, BadBytesMidSession) {
  struct Case {
    const char* name;
    std::function<std::string(int)> bytes;  // given the depth request's id
    bool ends_connection;
  };
  const auto over = ibkr::encode_frame_length(ibkr::MAX_FRAME_LENGTH + 1);
  const std::string oversize(over.data(), over.size());
  const Case cases[] = {
      {"unknown message id",
       [](int) {
         return gp::from_fields({"zz", "q", "\xff"}).frame();
       },
       false},
      {"depth row with a bad price",
       [](int id) {
         return gp::from_fields({"13", "1", std::to_string(id), "0", "X", "1", "1", "abc", "5", "1"}).frame();
       },
       false},
      {"depth row cut short",
       [](int id) {
         return gp::from_fields({"13", "1", std::to_string(id), "0"}).frame();
       },
       false},
      {"empty frame", [](int) { return std::string(4, '\0'); }, false},
      {"frame of one NUL", [](int) { return std::string("\0\0\0\1\0", 5); }, false},
      {"oversize length header", [&](int) { return oversize; }, true},
      {"ASCII text read as a length", [](int) { return std::string("hello gateway"); }, true},
  };
  std::size_t conn = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::size_t downs = disconnects();
    const std::size_t updates = host->count("depth-update");
    ASSERT_EQ(text("connect", CONNECT), "null");
    ASSERT_TRUE(gw.wait_for_connections(conn + 1));
    expect_running_session(updates);
    const int id = depth_ids[conn].load();

    gw.send_raw(conn, tc.bytes(id));
    // A row after the bad bytes: applied when the connection survived.
    gw.send(conn, gp::market_depth_l2(187, id, 1, "BATS", 0, 1, 9.5, 700));

    if (tc.ends_connection) {
      ASSERT_TRUE(wait_disconnects(downs + 1));
      EXPECT_TRUE(gw.wait_closed(conn));
      EXPECT_FALSE(seen().connected);
    } else {
      EXPECT_TRUE(wait_update_with(updates, R"({"price":9.5,"total_size":700,"exchanges":[["BATS",700]]})"))
          << "the row after the bad bytes never reached the page";
      EXPECT_EQ(disconnects(), downs);
      EXPECT_TRUE(seen().connected);
    }
    EXPECT_EQ(seen().symbol, "AAPL");
    ++conn;
  }
}

// Faults before the session exists: connect answers the client's error behind "IBKR connect failed: ",
// the page hears that no session runs only when one ran before, the state is not connected with the new
// symbol, and the next connect works.
TEST_F(ShellFaults, ConnectFailsCleanlyAndTheNextConnectWorks) {
  struct Case {
    const char* name;
    Fault fault;
    std::string answer_prefix;
    std::size_t attempts;  // "early eof" counts as a client id in use, so those are tried with ten ids
  };
  const Case cases[] = {
      {"closed during the handshake", Fault::CloseDuringHandshake,
       "error: IBKR connect failed: error occurred: The server may be rejecting connections from this host: "
       "early eof",
       10},
      {"handshake reply cut mid-frame", Fault::DropMidFrame,
       "error: IBKR connect failed: error occurred: The server may be rejecting connections from this host: "
       "early eof",
       10},
      {"oversize handshake reply", Fault::OversizeLength, "error: IBKR connect failed: frame length 16777217",
       1},
      {"garbage server version", Fault::Garbage,
       "error: IBKR connect failed: parse error: 1 - garbage - invalid digit found in string", 1},
  };
  std::size_t conns = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    gw.set_faults({}, tc.fault);
    const bool running = seen().connected;  // the last case's session, from the second on
    const std::size_t events = host->events().size();
    EXPECT_THAT(text("connect", R"({"symbol":"msft","depth":20})"), StartsWith(tc.answer_prefix));
    EXPECT_EQ(gw.connection_count(), conns + tc.attempts);
    // A start that stopped a running session tells the page that none runs; with none running, nothing.
    const auto told = told_from(host->events(), events);
    std::vector<std::string> expected;
    if (running)
      expected.push_back(R"(connection-status {"connected":false,"symbol":"MSFT","ibkr_rows":15})");
    EXPECT_EQ(told, expected);
    const auto s = seen();
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.symbol, "MSFT");
    EXPECT_FALSE(s.has_company);

    gw.set_faults({}, Fault::None);
    const std::size_t updates = host->count("depth-update");
    ASSERT_EQ(text("connect", CONNECT), "null");
    expect_running_session(updates);
    conns += tc.attempts + 1;
  }
}

// The gateway turns the client id away (error 326, then closes): nine times gives the tenth id, ten times
// the error; each attempt is a connection of its own with the next id.
TEST_F(ShellFaults, ClientIdRefusals) {
  struct Case {
    const char* name;
    std::size_t refusals;
    bool connects;
  };
  const Case cases[] = {{"three", 3, true}, {"nine", 9, true}, {"ten", 10, false}};
  std::size_t conns = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::size_t mark = logs.records().size();
    auto logged = [&](spdlog::level::level_enum level, const std::string& text) {
      const auto records = logs.records();
      return std::any_of(records.begin() + static_cast<std::ptrdiff_t>(mark), records.end(),
                         [&](const auto& r) {
                           return r.level == level && r.target == log::IBKR_TARGET && r.message == text;
                         });
    };
    gw.set_faults(std::vector<Fault>(tc.refusals, Fault::Error326ThenClose));
    const auto answer = text("connect", CONNECT);
    const std::size_t attempts = std::min<std::size_t>(tc.refusals + 1, 10);
    ASSERT_TRUE(gw.wait_for_connections(conns + attempts));
    EXPECT_EQ(gw.connection_count(), conns + attempts);
    for (std::size_t k = 0; k < attempts; ++k) {
      const auto frames = gw.frames(conns + k);
      ASSERT_GE(frames.size(), 2u);
      EXPECT_EQ(frames[1].fields.at(2), std::to_string(100 + k)) << "attempt " << k;
    }
    if (tc.connects) {
      EXPECT_EQ(answer, "null");
      EXPECT_TRUE(seen().connected);
      EXPECT_TRUE(logged(spdlog::level::warn,
                         "Connected with alternate client_id=" + std::to_string(100 + tc.refusals) +
                             " (original 100 was in use)"));
    } else {
      EXPECT_EQ(answer, "error: IBKR connect failed: early eof");
      const auto s = seen();
      EXPECT_FALSE(s.connected);
      EXPECT_EQ(s.symbol, "AAPL");
      // Nine "in use" lines: the tenth failure is returned, not retried.
      for (std::int32_t cid = 100; cid < 110; ++cid) {
        EXPECT_EQ(logged(spdlog::level::warn,
                         "Client ID " + std::to_string(cid) + " in use, trying " + std::to_string(cid + 1)),
                  cid < 109)
            << cid;
      }
    }
    EXPECT_TRUE(logged(spdlog::level::info,
                       "Connecting to IBKR at " + gw.address() +
                           " (client_id=" + std::to_string(100 + attempts - 1) +
                           (attempts > 1 ? ", retry " + std::to_string(attempts) + "/10)" : ")")));
    conns += attempts;
  }
}

// The gateway turns new connections away while the running session's stays: a restart by set_depth stops
// that session and fails, and the page is told, before the rejection, that no session runs, with the
// stored symbol and the rows set_depth stored. The title keeps the symbol.
TEST_F(ShellFaults, AFailedRestartTellsThePageThatNoSessionRuns) {
  struct Case {
    const char* name;
    std::function<void()> turn_away;
    const char* answer;
  };
  const Case cases[] = {
      {"every client id refused", [&] { gw.set_faults(std::vector<Fault>(10, Fault::Error326ThenClose)); },
       "error: IBKR connect failed: early eof"},
      {"the listener closed", [&] { gw.stop_listening(); },
       "error: IBKR connect failed: Connection refused (os error 111)"},
      {"no handshake reply", [&] { gw.set_faults({Fault::Stall}); },
       "error: IBKR connect failed: connection attempt timed out after 10 s"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    gw.listen_again();
    gw.set_faults({}, Fault::None);
    ASSERT_EQ(text("set_depth", R"({"depth":15})"), "null");
    ASSERT_EQ(text("connect", CONNECT), "null");
    const std::size_t live = gw.connection_count() - 1;
    const std::size_t events_before = host->events().size();
    const std::size_t titles_before = host->titles().size();
    tc.turn_away();

    bool recognised = false;
    auto restart = testing::dispatch(host, state, "set_depth", R"({"depth":21})", &recognised);
    ASSERT_EQ(restart.wait_for(30s), std::future_status::ready);
    const auto events = host->events();  // as they stood when the answer came
    EXPECT_EQ(shown(restart.get()), tc.answer);
    EXPECT_EQ(
        told_from(events, events_before),
        std::vector<std::string>{R"(connection-status {"connected":false,"symbol":"AAPL","ibkr_rows":26})"});
    EXPECT_EQ(host->titles().size(), titles_before) << "the title changed";
    EXPECT_TRUE(gw.wait_closed(live)) << "the stopped session's connection stayed open";
    const auto s = seen();
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.symbol, "AAPL");
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(host->events().size(), events.size()) << "something was emitted after the failure";
  }
}

// A disconnect and a failing restart back to back: the page hears "not connected" once, from the
// disconnect, when the disconnect came first; whatever the order, nothing says connected after it and the
// title is the bare name.
TEST_F(ShellFaults, ADisconnectBesideAFailedRestartTellsThePageOnce) {
  struct Case {
    const char* name;
    bool disconnect_first;
  };
  constexpr int ROUNDS = 10;
  for (const Case tc :
       {Case{"disconnect, then a restart", true}, Case{"a restart, then disconnect", false}}) {
    for (int round = 0; round < ROUNDS; ++round) {
      SCOPED_TRACE(::testing::Message() << tc.name << ", round " << round);
      gw.listen_again();
      ASSERT_EQ(text("set_depth", R"({"depth":15})"), "null");
      ASSERT_EQ(text("connect", CONNECT), "null");
      gw.stop_listening();
      const std::size_t events_before = host->events().size();
      bool recognised = false;
      std::vector<std::future<testing::Answer>> answers;
      answers.push_back(testing::dispatch(host, state, tc.disconnect_first ? "disconnect" : "set_depth",
                                          tc.disconnect_first ? "{}" : R"({"depth":21})", &recognised));
      answers.push_back(testing::dispatch(host, state, tc.disconnect_first ? "set_depth" : "disconnect",
                                          tc.disconnect_first ? R"({"depth":21})" : "{}", &recognised));
      for (auto& a : answers) ASSERT_EQ(a.wait_for(30s), std::future_status::ready);
      const auto events = host->events();
      std::vector<std::string> statuses;
      for (std::size_t i = events_before; i < events.size(); ++i)
        if (events[i].name == "connection-status") statuses.push_back(events[i].json);
      ASSERT_FALSE(statuses.empty());
      for (const auto& st : statuses) EXPECT_EQ(st.find(R"({"connected":false,)"), 0u) << st;
      // The restart that a later disconnect did not end in time tells the page too; one after the
      // disconnect leaves the telling to it.
      if (tc.disconnect_first) {
        EXPECT_EQ(statuses.size(), 1u);
      }
      EXPECT_LE(statuses.size(), 2u);
      EXPECT_EQ(host->titles().back(), "Oriel");
      EXPECT_FALSE(seen().connected);
    }
  }
}

// A gateway that accepts and never answers: the connect ends after its CONNECT_TIMEOUT bound with its error,
// the page's other commands are answered meanwhile, and a connect that queued behind it proceeds.
TEST_F(ShellFaults, StalledGatewayReleasesTheSessionLock) {
  gw.set_faults({Fault::Stall});
  bool recognised = false;
  const auto started = std::chrono::steady_clock::now();
  auto stalled = testing::dispatch(host, state, "connect", R"({"symbol":"nvda","depth":30})", &recognised);
  ASSERT_TRUE(recognised);
  ASSERT_TRUE(gw.wait_for_connections(1));
  std::this_thread::sleep_for(100ms);

  // While the start waits on the gateway: get_state and set_depth without a restart answer at once (neither
  // needs the session lock); the second connect queues. (A disconnect would end both starts; see
  // DisconnectEndsTheStartsUnderWay.)
  auto s = seen();
  EXPECT_EQ(s.symbol, "NVDA");
  EXPECT_FALSE(s.connected);
  auto queued = testing::dispatch(host, state, "connect", CONNECT, &recognised);
  // The two commands run as tasks of their own: let the connect store its depth before set_depth runs.
  for (const auto until = std::chrono::steady_clock::now() + 5s;
       testing::read(state->depth) != 15 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(testing::read(state->depth), 15u);
  EXPECT_EQ(text("set_depth", R"({"depth":10})"), "null");  // rows 10 stay in the band: no restart
  EXPECT_EQ(queued.wait_for(0s), std::future_status::timeout) << "the second connect did not wait";

  ASSERT_EQ(stalled.wait_for(12s), std::future_status::ready);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, 9500ms);
  const auto first = stalled.get();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "IBKR connect failed: connection attempt timed out after 10 s");

  ASSERT_EQ(queued.wait_for(5s), std::future_status::ready) << "the session lock stayed taken";
  const auto second = queued.get();
  EXPECT_TRUE(second.ok()) << second.error();
  s = seen();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.symbol, "AAPL");
  // The queued connect stored its depth 15 before it waited; the set_depth 10 after it is what its start
  // reads.
  EXPECT_EQ(s.rows, 10);
  EXPECT_TRUE(gw.wait_closed(0)) << "the stalled attempt's socket was not closed";
}

// A disconnect while a start waits on the gateway ends that wait at once, whatever the gateway does: the
// start answers that it was cancelled, closes what it opened (the attempt under way, or the connection),
// makes no further attempt, requests no depth and tells the page nothing; the disconnect is the page's
// last word. A start made after all of them works as ever.
TEST_F(ShellFaults, DisconnectEndsTheStartsUnderWay) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    bool restart;            // a running session, restarted by set_depth, instead of a connect
    std::size_t attempts;    // connections the start makes before it waits
    bool waits_for_details;  // else it waits in its last attempt's handshake
    int rows;                // in the disconnect's record: a start that gave up stored none
  };
  const Case cases[] = {
      {"during the handshake", {Fault::Stall}, false, 1, false, 10},
      {"after two client ids were turned away",
       {Fault::Error326ThenClose, Fault::Error326ThenClose, Fault::Stall},
       false,
       3,
       false,
       10},
      {"during the contract details", {}, false, 1, true, 10},
      // set_depth's own rows, 21 + 5.
      {"during a restart's contract details", {}, true, 1, true, 26},
  };
  std::size_t conns = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::optional<std::size_t> running;  // the connection of the session a restart replaces
    if (tc.restart) {
      ASSERT_EQ(text("connect", CONNECT), "null");
      running = conns++;
    }
    const std::size_t events_before = host->events().size();
    const std::size_t titles_before = host->titles().size();
    gw.set_faults(tc.faults);
    silent_details = tc.waits_for_details;
    bool recognised = false;
    auto starting = tc.restart ? testing::dispatch(host, state, "set_depth", R"({"depth":21})", &recognised)
                               : testing::dispatch(host, state, "connect", CONNECT, &recognised);
    ASSERT_TRUE(recognised);
    const std::size_t last = conns + tc.attempts - 1;
    ASSERT_TRUE(gw.wait_for_frame([&](const ReceivedFrame& f) {
      return f.connection == last && (tc.waits_for_details ? is_request(f, "9") : f.index == 0);
    })) << "the start did not reach its wait";

    EXPECT_EQ(text("disconnect"), "null");
    ASSERT_EQ(starting.wait_for(5s), std::future_status::ready) << "the start still waits on the gateway";
    EXPECT_EQ(shown(starting.get()), "error: Session start cancelled by disconnect");
    silent_details = false;

    EXPECT_EQ(gw.connection_count(), conns + tc.attempts) << "an attempt was made after the disconnect";
    EXPECT_TRUE(gw.wait_closed(last)) << "the start's connection stayed open";
    if (running) {
      EXPECT_TRUE(gw.wait_closed(*running)) << "the replaced session's connection stayed open";
    }
    for (std::size_t c = conns; c <= last; ++c) {
      for (const auto& f : gw.frames(c)) EXPECT_FALSE(is_request(f, "10")) << "depth requested on " << c;
    }
    const auto s = seen();
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.symbol, "AAPL");
    EXPECT_FALSE(testing::holds(state->shutdown_tx));
    EXPECT_FALSE(testing::holds(state->depth_task));
    EXPECT_TRUE(runtime::block_on(state->forwarders.lock())->empty());

    const auto events = host->events();
    EXPECT_EQ(told_from(events, events_before),
              std::vector<std::string>{
                  std::string(R"(connection-status {"connected":false,"symbol":"AAPL","ibkr_rows":)") +
                  std::to_string(tc.rows) + "}"});
    const auto titles = host->titles();
    EXPECT_EQ(
        std::vector<std::string>(titles.begin() + static_cast<std::ptrdiff_t>(titles_before), titles.end()),
        std::vector<std::string>{"Oriel"});
    EXPECT_FALSE(logs.contains(spdlog::level::warn, log::IBKR_TARGET,
                               "Failed to fetch contract details for AAPL: no answer within 10 s"));
    conns += tc.attempts;
  }

  const std::size_t updates = host->count("depth-update");
  EXPECT_EQ(text("connect", CONNECT), "null");
  expect_running_session(updates);
}

// Starts queued behind one under way when the disconnect comes give up with it; one made after the
// disconnect waits for them as usual and then runs.
TEST_F(ShellFaults, DisconnectEndsQueuedStartsButNotLaterOnes) {
  silent_details = true;
  bool recognised = false;
  auto first = testing::dispatch(host, state, "connect", CONNECT, &recognised);
  ASSERT_TRUE(
      gw.wait_for_frame([](const ReceivedFrame& f) { return f.connection == 0 && is_request(f, "9"); }));
  auto queued = testing::dispatch(host, state, "connect", R"({"symbol":"msft","depth":15})", &recognised);
  for (int i = 0; i < 5000 && state->session_lock.waiting() < 1; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(state->session_lock.waiting(), 1u) << "the second connect did not queue";

  EXPECT_EQ(text("disconnect"), "null");
  silent_details = false;
  auto later = testing::dispatch(host, state, "connect", R"({"symbol":"nvda","depth":15})", &recognised);

  for (auto* start : {&first, &queued}) {
    ASSERT_EQ(start->wait_for(5s), std::future_status::ready);
    EXPECT_EQ(shown(start->get()), "error: Session start cancelled by disconnect");
  }
  ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(shown(later.get()), "null");
  EXPECT_EQ(gw.connection_count(), 2u) << "the queued start connected";
  EXPECT_TRUE(gw.wait_closed(0));
  const auto s = seen();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.symbol, "NVDA");
  EXPECT_EQ(host->events_named("connection-status").back().json,
            R"({"connected":true,"symbol":"NVDA","ibkr_rows":15})");
  EXPECT_EQ(host->titles(), (std::vector<std::string>{"Oriel", "NVDA Oriel"}));
  EXPECT_TRUE(wait_update_with(0, R"("best_bid":10.0,"best_ask":10.5)"));
}

// A gateway that never answers the contract details: at the bound the start goes on as for a symbol
// without them (a running session that requests depth, no "company-info"), and the connect that queued
// behind it runs next.
TEST_F(ShellFaults, SilentContractDetailsEndAtTheirBound) {
  const testing::ContractDetailsTimeout bound(300ms);
  silent_details = true;
  bool recognised = false;
  auto first = testing::dispatch(host, state, "connect", CONNECT, &recognised);
  ASSERT_TRUE(
      gw.wait_for_frame([](const ReceivedFrame& f) { return f.connection == 0 && is_request(f, "9"); }));
  auto queued = testing::dispatch(host, state, "connect", R"({"symbol":"msft","depth":15})", &recognised);

  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(shown(first.get()), "null");
  EXPECT_TRUE(logs.contains(spdlog::level::warn, log::IBKR_TARGET,
                            "Failed to fetch contract details for AAPL: no answer within 300 ms"));
  EXPECT_TRUE(gw.wait_for_frame([](const ReceivedFrame& f) {
    return f.connection == 0 && is_request(f, "10");
  })) << "the session did not request depth";

  ASSERT_EQ(queued.wait_for(10s), std::future_status::ready) << "the session lock stayed taken";
  EXPECT_EQ(shown(queued.get()), "null");
  EXPECT_EQ(host->count("company-info"), 0u);
  EXPECT_EQ(host->events_named("connection-status").front().json,
            R"({"connected":true,"symbol":"AAPL","ibkr_rows":15})");
  const auto s = seen();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.symbol, "MSFT");
  EXPECT_FALSE(s.has_company);
  EXPECT_TRUE(wait_update_with(0, R"("best_bid":10.0,"best_ask":10.5)"));
}

// A stop while the session's request writes cannot complete (the gateway stopped reading, and the
// requests of a long symbol fill the socket): disconnect is answered without waiting on the gateway,
// and the forwarders end by themselves once the gateway reads again, which frees the old connection.
TEST_F(ShellFaults, StopWhileTheRequestWritesCannotComplete) {
  const testing::ContractDetailsTimeout bound(300ms);
  // The gateway reads again well within the writes' bound, however slow the build: this is the case of
  // writes that complete late, not of writes that time out.
  const testing::RequestWriteTimeout writes(120s);
  const testing::ClientSendBuffer client_buffer(testing::SMALL_SOCKET_BUFFER_BYTES);
  gw.set_socket_buffers(testing::SMALL_SOCKET_BUFFER_BYTES);
  gw.set_faults({Fault::DeafAfterSetup});
  const std::string symbol(DEAF_SYMBOL_BYTES, 'Q');
  auto started = runtime::block_on(start_session(symbol, host, state, state->calls.next()));
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(logs.wait_for(
      [](const std::vector<testing::LogRecord>& records) {
        return std::any_of(records.begin(), records.end(), [](const testing::LogRecord& r) {
          return r.message.starts_with("Failed to fetch contract details for ") &&
                 r.message.ends_with(": no answer within 300 ms");
        });
      },
      0ms));
  const auto active = [&] {
    std::size_t n = 0;
    for (const auto& m : logs.messages(spdlog::level::info, log::IBKR_TARGET))
      n += m.find(" subscription active for ") != std::string::npos;
    return n;
  };
  // Behind the contract details' request, which the gateway did not take whole.
  ASSERT_TRUE(wait_forwarders_at_their_writes(3)) << "the forwarders did not come to their requests";
  ASSERT_EQ(active(), 0u) << "a request was written: the socket's buffers took it all";

  EXPECT_EQ(text("disconnect"), "null") << "disconnect waited on the gateway";
  EXPECT_FALSE(seen().connected);

  gw.resume_reading(0);
  EXPECT_TRUE(logs.wait_for(
      [](const std::vector<testing::LogRecord>& records) {
        std::size_t ended = 0;
        for (const auto& r : records) ended += r.message.find(" stream ended for ") != std::string::npos;
        return ended == 3;
      },
      30s))
      << "the forwarders did not end after their writes";
  EXPECT_EQ(active(), 3u);
  EXPECT_TRUE(gw.wait_closed(0)) << "the old connection stayed open";
}

// Stops in a row against gateways that never read: none waits for the old connection, and each old
// connection is closed by the client once its stuck write has had its bound, freeing its forwarders.
TEST_F(ShellFaults, StoppedSessionsOnADeafGatewayCloseAfterTheWriteBound) {
  const testing::ContractDetailsTimeout details(200ms);
  const testing::RequestWriteTimeout writes(1s);
  const testing::ClientSendBuffer client_buffer(testing::SMALL_SOCKET_BUFFER_BYTES);
  gw.set_socket_buffers(testing::SMALL_SOCKET_BUFFER_BYTES);
  constexpr std::size_t SESSIONS = 3;
  gw.set_faults({}, Fault::DeafAfterSetup);
  const std::string symbol(DEAF_SYMBOL_BYTES, 'Q');
  for (std::size_t k = 0; k < SESSIONS; ++k) {
    SCOPED_TRACE(k);
    auto started = runtime::block_on(start_session(symbol, host, state, state->calls.next()));
    ASSERT_TRUE(started.ok()) << started.error();
    // The stop finds each forwarder in its request's write, stuck or already failed at the bound.
    ASSERT_TRUE(wait_forwarders_at_their_writes(3)) << "the forwarders did not come to their requests";
    EXPECT_EQ(text("disconnect"), "null") << "disconnect waited on the gateway";
    EXPECT_FALSE(seen().connected);
  }
  ASSERT_TRUE(gw.wait_for_connections(SESSIONS));
  for (std::size_t k = 0; k < SESSIONS; ++k) EXPECT_TRUE(gw.wait_closed(k, 10s)) << "connection " << k;
  // Every forwarder of every session ended, each with the line of a request that could not be made.
  EXPECT_TRUE(logs.wait_for(
      [](const std::vector<testing::LogRecord>& records) {
        return std::count_if(records.begin(), records.end(), [](const testing::LogRecord& r) {
                 return r.level == spdlog::level::err && r.message.starts_with("Failed to subscribe to ") &&
                        r.message.ends_with(": write to the gateway timed out after 1 s");
               }) == 3 * SESSIONS;
      },
      10s));
  for (const auto& m : logs.messages(spdlog::level::info, log::IBKR_TARGET))
    EXPECT_EQ(m.find(" subscription active for "), std::string::npos) << "a request was written";
}

// The gateway goes away and comes back on the same port: the page learns the end once, a connect while it
// is down is refused with the OS text, and the first connect after the restart works.
TEST_F(ShellFaults, GatewayRestart) {
  ASSERT_EQ(text("connect", CONNECT), "null");
  expect_running_session(0);

  gw.stop_listening();
  gw.close(0);
  ASSERT_TRUE(wait_disconnects(1));
  EXPECT_FALSE(seen().connected);

  EXPECT_EQ(text("connect", CONNECT), "error: IBKR connect failed: Connection refused (os error 111)");
  EXPECT_EQ(disconnects(), 1u) << "a failed start emits nothing";
  auto s = seen();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.symbol, "AAPL");
  EXPECT_FALSE(s.has_company);

  gw.listen_again();
  const std::size_t updates = host->count("depth-update");
  ASSERT_EQ(text("connect", CONNECT), "null");
  expect_running_session(updates);
  EXPECT_EQ(gw.connection_count(), 2u);
}

// The page's commands all at once while the session's connection is cut under them: every call is
// answered, nothing hangs, and a connect followed by a disconnect afterwards leaves a clean state.
TEST_F(ShellFaults, CommandStormDuringFaults) {
  ASSERT_EQ(text("connect", CONNECT), "null");
  expect_running_session(0);

  const std::vector<std::pair<std::string, std::string>> commands = {
      {"get_state", "{}"},
      {"set_depth", R"({"depth":40})"},  // leaves the rows band: restarts
      {"connect", R"({"symbol":"msft","depth":15})"},
      {"disconnect", "{}"},
      {"set_depth", R"({"depth":15})"},
      {"get_state", "{}"},
      {"connect", CONNECT},
      {"set_depth", R"({"depth":"20"})"},  // refused by the decoder, changes nothing
  };
  std::vector<std::future<testing::Answer>> answers;
  std::vector<std::string> names;
  for (int round = 0; round < 3; ++round) {
    for (const auto& [name, args] : commands) {
      bool recognised = false;
      answers.push_back(testing::dispatch(host, state, name, args, &recognised));
      names.push_back(name);
      ASSERT_TRUE(recognised);
    }
    // Cut whatever connection is open right now, once per round.
    gw.close(gw.connection_count() - 1);
    std::this_thread::sleep_for(20ms);
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(names[i] + " #" + std::to_string(i));
    ASSERT_EQ(answers[i].wait_for(15s), std::future_status::ready) << "call never answered";
    const auto a = answers[i].get();
    if (names[i] == "get_state") {
      EXPECT_TRUE(a.ok() && testing::parse(a.value()).IsObject());
    }
    if (names[i] == "disconnect") {
      EXPECT_TRUE(a.ok() && a.value() == "null");
    }
  }

  const std::size_t updates = host->count("depth-update");
  ASSERT_EQ(text("connect", CONNECT), "null");
  expect_running_session(updates);
  EXPECT_EQ(text("disconnect"), "null");
  const auto s = seen();
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.symbol, "AAPL");
  EXPECT_FALSE(testing::holds(state->shutdown_tx));
  EXPECT_FALSE(testing::holds(state->depth_task));
  EXPECT_FALSE(testing::holds(state->trade_task));
  EXPECT_FALSE(testing::holds(state->volume_task));
  // The stopped session sends nothing more to the page.
  const std::size_t after = host->count("depth-update");
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(host->count("depth-update"), after);
}

}  // namespace
}  // namespace vantrel::shell
