// One connect attempt: the bytes the gateway receives, the handshake reply's failures, the set-up rules
// and the connection-time lines.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"
#include "ibkr/connection.hpp"
#include "ibkr/connection_time.hpp"
#include "ibkr/setup.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "proto/messages.hpp"
#include "runtime/executor.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"
#include "support/resident_peak.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vantrel::testing::FakeGateway;
using vantrel::testing::Fault;
using vantrel::testing::LogCapture;
// Logger name for the set-up and connection-time lines.
constexpr std::string_view CLIENT = log::IBKR_CLIENT_TARGET;

// The server version decides the field layout. At 194 an error message has no version field, as
// the "notice 2169 at 194" case shows.
FieldReader msg(std::vector<std::string> fields, int sv = 187) {
  return FieldReader(std::move(fields), sv);
}

// ---- Pure: connection time ----

std::vector<LogLine> connection_time_lines(std::string_view text) {
  // Collects each line the check hands to its callback, in order, instead of logging it.
  std::vector<LogLine> lines;
  check_connection_time(std::string(text), [&](const LogLine& line) { lines.push_back(line); });
  return lines;
}

// The cases show how the text is split: date, then time, then a zone that is everything after the
// second blank. With fewer than three pieces there is one error line and nothing more. A bad date
// or time is a warning, yet the zone is still looked up. For example, "blanks only" gives three
// lines, while "bad month" with a known zone gives one.
TEST(IbkrConnectionTime, LinesPerText) {
  using spdlog::level::err;
  using spdlog::level::warn;
  struct Case {
    const char* name;
    std::string text;
    std::vector<LogLine> lines;
  };
  const Case cases[] = {
      {"usable", "20260302 14:05:09 UTC", {}},
      {"zone with a slash", "20260302 14:05:09 US/Eastern", {}},
      {"no blank", "20260302", {{err, "Invalid connection time format: 20260302"}}},
      {"two pieces", "20260302 14:05:09", {{err, "Invalid connection time format: 20260302 14:05:09"}}},
      {"empty", "", {{err, "Invalid connection time format: "}}},
      {"unknown zone",
       "20260302 14:05:09 Mars/Olympus",
       {{err, "Time zone not found for Mars/Olympus"}, {warn, "Error setting timezone"}}},
      {"the zone is all after the second blank",
       "20260302 14:05:09 US Eastern",
       {{err, "Time zone not found for US Eastern"}, {warn, "Error setting timezone"}}},
      {"blanks only",
       "  ",
       {{warn, "Could not parse connection time from   : date is not yyyymmdd"},
        {err, "Time zone not found for "},
        {warn, "Error setting timezone"}}},
      {"one-letter pieces",
       "T T T T",
       {{warn, "Could not parse connection time from T T T T: date is not yyyymmdd"},
        {err, "Time zone not found for T T"},
        {warn, "Error setting timezone"}}},
      {"bad month",
       "20261302 14:05:09 UTC",
       {{warn, "Could not parse connection time from 20261302 14:05:09 UTC: month out of range"}}},
      {"29 February outside a leap year",
       "20250229 14:05:09 UTC",
       {{warn, "Could not parse connection time from 20250229 14:05:09 UTC: day out of range"}}},
      {"29 February of a leap year", "20240229 14:05:09 UTC", {}},
      {"bad hour",
       "20260302 24:00:00 UTC",
       {{warn, "Could not parse connection time from 20260302 24:00:00 UTC: time out of range"}}},
      {"time with dashes",
       "20260302 14-05-09 UTC",
       {{warn, "Could not parse connection time from 20260302 14-05-09 UTC: time is not hh:mm:ss"}}},
  };
  // SCOPED_TRACE puts the case name on any failure.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(connection_time_lines(tc.text), tc.lines);
  }
}

// Only the first two blanks are looked for: a text of millions of pieces costs the lines that quote it,
// not a piece each, and those are made one after the other in the text's own storage.
TEST(IbkrConnectionTime, ATextOfManyPiecesCostsItsLinesOnly) {
  // Resident peak figures are not meaningful under a sanitizer, so the test is skipped there.
  if (!vantrel::testing::RESIDENT_PEAK_MEANINGFUL) GTEST_SKIP() << "no resident peak under a sanitizer";
  std::string text;
  // Adding (15 << 20) / 2 copies of "T " makes a 15 MiB text of millions of one-letter pieces.
  for (std::size_t i = 0; i < (15u << 20) / 2; ++i) text += "T ";
  // The 48 MiB bound allows about three copies of the text; splitting it into millions of pieces
  // would cost far more than that.
  constexpr long BOUND_KIB = 48 * 1024;  // the text is 15 MiB, each line about as long
  vantrel::testing::ResidentPeak peak;
  if (!peak.start()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  std::vector<std::pair<spdlog::level::level_enum, std::size_t>> lines;  // level and length
  // The size is read before the move, because the text is consumed by the call.
  const std::size_t size = text.size();
  check_connection_time(std::move(text),
                        [&](const LogLine& line) { lines.emplace_back(line.level, line.text.size()); });
  const long growth = peak.growth_kib();
  // The zone is all after "T T ". The texts around the quoted parts, as LinesPerText has them whole.
  const std::size_t zone = size - 4;
  // Each length here is the fixed wording without the quoted part, so adding the quoted length
  // must give the exact line size.
  const std::size_t date_line =
      std::string_view("Could not parse connection time from : date is not yyyymmdd").size();
  const std::size_t zone_line = std::string_view("Time zone not found for ").size();
  const std::size_t last_line = std::string_view("Error setting timezone").size();
  EXPECT_THAT(lines, ElementsAre(std::pair(spdlog::level::warn, date_line + size),
                                 std::pair(spdlog::level::err, zone_line + zone),
                                 std::pair(spdlog::level::warn, last_line)));
  EXPECT_LT(growth, BOUND_KIB) << "the peak rose by " << growth << " kB";
}

// ---- Pure: one set-up message ----

TEST(IbkrConnectionSetup, OneMessageEach) {
  using spdlog::level::err;
  using spdlog::level::info;
  using spdlog::level::warn;
  struct Case {
    const char* name;
    int sv;
    std::vector<std::string> fields;
    std::optional<LogLine> log;
    std::optional<std::int32_t> order_id;
    std::optional<std::string> accounts;
  };
  // Codes 2104, 2169, 1100, 1101, 1102 and 1300 are notices and log at info level. Other codes log
  // as "Error during account info", and a missing text reads "Unknown error". Other message kinds,
  // or an unknown id, are logged as lost.
  const Case cases[] = {
      {"next valid id", 187, {"9", "1", "42"}, std::nullopt, 42, std::nullopt},
      {"managed accounts", 187, {"15", "1", "DU1,DU2"}, std::nullopt, std::nullopt, "DU1,DU2"},
      {"notice 2104", 187, {"4", "2", "-1", "2104", "farm OK"}, LogLine{info, "[2104] farm OK"}, {}, {}},
      {"notice 2169 at 194",
       194,
       {"4", "-1", "2169", "last notice", "", "1"},
       LogLine{info, "[2169] last notice"},
       {},
       {}},
      {"1100 is a set-up notice",
       187,
       {"4", "2", "-1", "1100", "lost"},
       LogLine{info, "[1100] lost"},
       {},
       {}},
      {"1101", 187, {"4", "2", "-1", "1101", "restored"}, LogLine{info, "[1101] restored"}, {}, {}},
      {"1102", 187, {"4", "2", "-1", "1102", "kept"}, LogLine{info, "[1102] kept"}, {}, {}},
      {"1300", 187, {"4", "2", "-1", "1300", "port"}, LogLine{info, "[1300] port"}, {}, {}},
      {"2170 is no notice",
       187,
       {"4", "2", "-1", "2170", "x"},
       LogLine{err, "Error during account info: [2170] x"},
       {},
       {}},
      {"2099 is no notice",
       187,
       {"4", "2", "-1", "2099", "x"},
       LogLine{err, "Error during account info: [2099] x"},
       {},
       {}},
      {"326",
       187,
       {"4", "2", "-1", "326", "in use"},
       LogLine{err, "Error during account info: [326] in use"},
       {},
       {}},
      {"missing text",
       187,
       {"4", "2", "-1", "321"},
       LogLine{err, "Error during account info: [321] Unknown error"},
       {},
       {}},
      {"other kind",
       187,
       {"13", "1", "9000", "0", "MM", "0", "1", "1.5", "100", "1"},
       LogLine{warn, "CONSUMING MESSAGE during connection setup: MarketDepthL2 - THIS MESSAGE IS LOST!"},
       {},
       {}},
      {"unknown id",
       187,
       {"777"},
       LogLine{warn, "CONSUMING MESSAGE during connection setup: Unknown(777) - THIS MESSAGE IS LOST!"},
       {},
       {}},
  };
  // Each case starts from an empty state. One message makes the count 1, and since at most one of
  // the two values is known, the step is not done.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetupState state;
    auto step = setup_step(state, msg(tc.fields, tc.sv));
    ASSERT_TRUE(step.ok()) << step.error().display();
    EXPECT_EQ(step->log, tc.log);
    EXPECT_EQ(state.next_order_id, tc.order_id);
    EXPECT_EQ(state.accounts, tc.accounts);
    EXPECT_EQ(state.count, 1);
    EXPECT_FALSE(step->done);
  }
}

// The set-up ends once both the accounts and the next order id are known, here accounts first.
TEST(IbkrConnectionSetup, StopsWhenBothKnownOrAfterTheLimit) {
  SetupState state;
  ASSERT_FALSE(setup_step(state, msg({"15", "1", "DU1"}))->done);
  EXPECT_TRUE(setup_step(state, msg({"9", "1", "7"}))->done);

  SetupState flood;
  const auto notice = msg({"4", "2", "-1", "2104", "ok"});
  // A flood of notices ends only on the message after the limit, with the count one past it.
  for (int i = 1; i <= SETUP_MESSAGE_LIMIT; ++i) {
    auto step = setup_step(flood, notice);
    ASSERT_FALSE(step->done) << "message " << i;
  }
  EXPECT_TRUE(setup_step(flood, notice)->done);  // the 101st
  EXPECT_EQ(flood.count, SETUP_MESSAGE_LIMIT + 1);
}

// An unreadable order id fails the step outright, unlike error codes, which are only logged. The
// text gives the field index, the value and the reason, and a missing field has its own wording.
TEST(IbkrConnectionSetup, UnreadableOrderIdFailsTheConnect) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
    std::string error;
  };
  const Case cases[] = {
      {"letters", {"9", "1", "x"}, "parse error: 3 - x - invalid digit found in string"},
      {"empty", {"9", "1", ""}, "parse error: 3 -  - cannot parse integer from empty string"},
      {"too large",
       {"9", "1", "2147483648"},
       "parse error: 3 - 2147483648 - number too large to fit in target type"},
      {"missing", {"9", "1"}, "error occurred: expected int and found end of message"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    SetupState state;
    auto step = setup_step(state, msg(tc.fields));
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(step.error().display(), tc.error);
  }
}

// ---- Against the fake gateway ----

class IbkrConnection : public ::testing::Test {
 protected:
  // A single attempt with no client-id fallback.
  Result<std::shared_ptr<GatewayClient>> connect(std::int32_t client_id = 1100) {
    return runtime::block_on(connect_once(gw.address(), client_id));
  }
  LogCapture logs;
  FakeGateway gw;
};

TEST_F(IbkrConnection, HandshakeAndStartApiBytes) {
  struct Case {
    const char* name;
    int sv;
    std::string start_api;
  };
  // The length prefix counts the fields: "71\0" (3) + "2\0" (2) + "1100\0" (5) + "\0" (1) = 11. At
  // version 72 the empty last field is gone, leaving 10.
  const Case cases[] = {
      {"capabilities field above 72", 187,
       "\x00\x00\x00\x0b"
       "71\0"
       "2\0"
       "1100\0"
       "\0"s},
      {"none at 72", 72,
       "\x00\x00\x00\x0a"
       "71\0"
       "2\0"
       "1100\0"s},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Connections add up across cases, so this case's index is read before connecting.
    const std::size_t conn = gw.connection_count();
    gw.set_server_version(tc.sv);
    auto client = connect();
    ASSERT_TRUE(client.ok()) << client.error().display();
    EXPECT_EQ((*client)->server_version(), tc.sv);
    EXPECT_EQ((*client)->next_order_id(), 1);
    // "API\0", then a 4-byte length 9, then the 9 bytes "v100..200".
    const std::string handshake = "API\0\x00\x00\x00\x09v100..200"s;
    // Waits for frame 1 of this connection, so the raw bytes include start-API before they are
    // compared.
    ASSERT_TRUE(gw.wait_for_frame([&](const auto& f) { return f.connection == conn && f.index == 1; }));
    EXPECT_EQ(gw.raw_bytes(conn), handshake + tc.start_api);
  }
}

TEST_F(IbkrConnection, HandshakeReplyFailures) {
  struct Case {
    const char* name;
    Fault fault;
    std::optional<std::string> reply;
    std::string error;
  };
  // "326 then close" ends with a bare "early eof", while a close before the reply carries the
  // longer text. Both contain the marker, so the fallback loop retries after either one.
  const Case cases[] = {
      {"closed before the reply", Fault::CloseDuringHandshake, std::nullopt,
       "error occurred: The server may be rejecting connections from this host: early eof"},
      {"closed mid-frame", Fault::DropMidFrame, std::nullopt,
       "error occurred: The server may be rejecting connections from this host: early eof"},
      {"version no integer", Fault::Garbage, std::nullopt,
       "parse error: 1 - garbage - invalid digit found in string"},
      {"oversize length", Fault::OversizeLength, std::nullopt,
       "frame length 16777217 exceeds the limit of 16777216 bytes"},
      {"no fields", Fault::None, "\0\0\0\0"s, "error occurred: expected int and found end of message"},
      {"version only", Fault::None,
       "\0\0\0\x04"
       "187\0"s,
       "error occurred: expected string and found end of message"},
      {"326 then close", Fault::Error326ThenClose, std::nullopt, "early eof"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The fault covers this case's connection. A nullopt reply leaves the gateway's normal
    // handshake reply.
    gw.set_faults({tc.fault});
    gw.set_handshake_reply_raw(tc.reply);
    auto client = connect();
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().display(), tc.error);
  }
}

// The same unreadable id sent over the wire fails the whole connect, with the pure step's text.
TEST_F(IbkrConnection, UnreadableOrderIdFromTheGateway) {
  FieldWriter bad;
  bad.push(msg::NEXT_VALID_ID).push(std::int32_t{1}).push("x");
  gw.set_setup_prelude({bad});
  auto client = connect();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().display(), "parse error: 3 - x - invalid digit found in string");
}

// A bad connection time is logged at error level but does not stop the connect.
TEST_F(IbkrConnection, InvalidConnectionTimeIsLoggedAndTheConnectGoesOn) {
  gw.set_connection_time("20260302");
  auto client = connect();
  ASSERT_TRUE(client.ok()) << client.error().display();
  EXPECT_THAT(logs.messages(spdlog::level::err, CLIENT),
              ElementsAre("Invalid connection time format: 20260302"));
}

// 150 notices and no ids: the set-up reads 101 of them and the client is used all the same; the reader
// then logs the other 49 its own way.
TEST_F(IbkrConnection, SetupStopsAfterTheMessageLimit) {
  // 150 identical 2104 notices are sent before any id.
  std::vector<FieldWriter> flood(150, gateway_proto::error_message(187, -1, 2104, "farm OK"));
  gw.set_setup_prelude(flood);
  // Without ids, the set-up can end only at the message limit.
  gw.set_send_setup_ids(false);
  auto client = connect();
  ASSERT_TRUE(client.ok()) << client.error().display();
  // -1 stands for an order id that never arrived.
  EXPECT_EQ((*client)->next_order_id(), -1);
  const std::string reader_line = "Warning - Request ID: -1, Code: 2104, Message: farm OK";
  // The reader logs the 49 remaining notices in its own format after the connect returns, so the
  // test waits up to 5 s for them.
  EXPECT_TRUE(logs.wait_for(
      [&](const auto& records) {
        return std::count_if(records.begin(), records.end(),
                             [&](const auto& r) { return r.message == reader_line; }) == 49;
      },
      std::chrono::seconds(5)));
  // The set-up logged exactly 101 of the notices, at info level.
  EXPECT_EQ(logs.messages(spdlog::level::info, CLIENT), std::vector<std::string>(101, "[2104] farm OK"));
}

// A 1100 notice is logged at info level and code 502 at error level, and neither fails the
// connect.
TEST_F(IbkrConnection, SetupErrorsAreLoggedNotFatal) {
  gw.set_setup_prelude({gateway_proto::error_message(187, -1, 1100, "Connectivity lost"),
                        gateway_proto::error_message(187, -1, 502, "Couldn't connect")});
  auto client = connect();
  ASSERT_TRUE(client.ok()) << client.error().display();
  EXPECT_THAT(logs.messages(spdlog::level::info, CLIENT), ElementsAre("[1100] Connectivity lost"));
  EXPECT_THAT(logs.messages(spdlog::level::err, CLIENT),
              ElementsAre("Error during account info: [502] Couldn't connect"));
}

// A refused literal address fails with the OS text and code.
TEST_F(IbkrConnection, LiteralAddressWithNothingListening) {
  gw.stop_listening();
  auto client = connect();
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error().display(), "Connection refused (os error 111)");
}

// "localhost" goes through name lookup rather than being used as a literal address.
TEST_F(IbkrConnection, HostNameIsResolved) {
  auto client = runtime::block_on(connect_once("localhost:" + std::to_string(gw.port()), 1100));
  // localhost may resolve to ::1 first (nothing listens there); the next address is tried.
  ASSERT_TRUE(client.ok()) << client.error().display();
}

}  // namespace
}  // namespace vantrel::ibkr
