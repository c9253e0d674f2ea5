// The client-id fallback: the marker test, the id arithmetic, the log lines, and the loop against a gateway.
#include "ibkr/connect_gateway.hpp"

#include <climits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/connection.hpp"
#include "runtime/executor.hpp"
#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"

namespace vantrel::ibkr {
namespace {

using ::testing::ElementsAreArray;
using vantrel::testing::FakeGateway;
using vantrel::testing::Fault;
using vantrel::testing::LogCapture;
// Name of the logger whose lines the fixture reads; lines from any other logger are ignored by the
// assertions below.
constexpr std::string_view IBKR = "vantrel::ibkr";

// The cases show that the marker test is a plain substring match that cares about letter case.
// "early eof", "326" and "already in use" each count wherever they appear, even inside 13260. "3
// 26" does not count, so the digits must be adjacent. The connect time-out text does not count
// either, so a stalled attempt is never retried.
TEST(IbkrConnectGatewayLogic, MarkerTestIsCaseSensitiveSubstring) {
  struct Case {
    const char* name;
    std::string text;
    bool in_use;
  };
  const Case cases[] = {
      {"handshake cut off",
       "error occurred: The server may be rejecting connections from this host: early eof", true},
      {"set-up cut off", "early eof", true},
      {"326 as a code", "[326] Unable to connect as the client id is already in use.", true},
      {"326 inside a longer number", "parse error: 3 - 13260 - x", true},
      {"already in use alone", "client id already in use", true},
      {"other letter case", "Already in use", false},
      {"upper case eof", "EARLY EOF", false},
      {"refused", "Connection refused (os error 111)", false},
      {"our time-out", connect_timeout_text(), false},
      {"32 6 split", "3 26", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(is_client_id_in_use(tc.text), tc.in_use);
  }
}

// Adding k to the base wraps in 32 bits instead of overflowing: INT_MAX plus 1 gives INT_MIN, and
// INT_MAX plus 9 gives INT_MIN + 8.
TEST(IbkrConnectGatewayLogic, AttemptClientIdWrapsInThirtyTwoBits) {
  struct Case {
    const char* name;
    std::int32_t base;
    int k;
    std::int32_t expected;
  };
  // For example, the tenth attempt from 1100 uses k = 9, which gives 1109. Going from -1 up
  // through 0 is ordinary addition.
  const Case cases[] = {
      {"first", 1100, 0, 1100},       {"tenth", 1100, 9, 1109},
      {"wrap", INT_MAX, 1, INT_MIN},  {"after wrap", INT_MAX, 9, INT_MIN + 8},
      {"negative to zero", -1, 1, 0}, {"most negative", INT_MIN, 9, INT_MIN + 9},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(attempt_client_id(tc.base, tc.k), tc.expected);
  }
}

// Attempt 0 has no retry suffix. Attempt k shows "retry k+1/10", so k = 1 gives 2/10 and the last
// attempt, k = 9, gives 10/10.
TEST(IbkrConnectGatewayLogic, ConnectingLineSuffix) {
  EXPECT_EQ(connecting_line("127.0.0.1:30401", 1100, 0),
            "Connecting to IBKR at 127.0.0.1:30401 (client_id=1100)");
  EXPECT_EQ(connecting_line("127.0.0.1:30401", 1101, 1),
            "Connecting to IBKR at 127.0.0.1:30401 (client_id=1101, retry 2/10)");
  // The most negative id prints with its sign, which is the id the wrap case below reaches.
  EXPECT_EQ(connecting_line("h:1", -2147483648, 9),
            "Connecting to IBKR at h:1 (client_id=-2147483648, retry 10/10)");
}

// Each test gets a fresh log capture and fake gateway, and args_for aims the connect at the
// gateway's loopback port.
class IbkrConnectGateway : public ::testing::Test {
 protected:
  Args args_for(std::int32_t client_id) const {
    Args a;
    a.host = "127.0.0.1";
    a.port = gw.port();
    a.client_id = client_id;
    return a;
  }
  std::vector<std::string> ibkr_lines(spdlog::level::level_enum level) const {
    return logs.messages(level, IBKR);
  }

  // Members are built in order and destroyed in reverse, so the gateway is torn down while the
  // capture still exists.
  LogCapture logs;
  FakeGateway gw;
};

// Closing every handshake produces "early eof", which is a marker, so all ten ids from 1100 to
// 1109 are tried. Only nine warnings appear, because the tenth failure has no next id and its
// error is returned as it is.
TEST_F(IbkrConnectGateway, EveryHandshakeClosedGivesTenAttemptsThenTheHandshakeError) {
  gw.set_faults({}, Fault::CloseDuringHandshake);
  auto r = runtime::block_on(connect_gateway(args_for(1100)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(),
            "error occurred: The server may be rejecting connections from this host: early eof");

  std::vector<std::string> infos, warns;
  for (int k = 0; k < 10; ++k) infos.push_back(connecting_line(gw.address(), 1100 + k, k));
  for (int k = 0; k < 9; ++k)
    warns.push_back(fmt::format("Client ID {} in use, trying {}", 1100 + k, 1101 + k));
  EXPECT_THAT(ibkr_lines(spdlog::level::info), ElementsAreArray(infos));
  EXPECT_THAT(ibkr_lines(spdlog::level::warn), ElementsAreArray(warns));
  // One connection per attempt: ten in total.
  EXPECT_EQ(gw.connection_count(), 10u);
}

// From these cases, the fault list is used up one connection at a time, and later connections
// behave normally. A single "326 then close" therefore costs one extra attempt.
TEST_F(IbkrConnectGateway, ClientIdInUseMovesToTheNextId) {
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    std::int32_t client_id;
    std::vector<std::string> infos;
    std::vector<std::string> warns;
    std::int32_t used_id;
  };
  const std::string a = "127.0.0.1:" + std::to_string(gw.port());
  const Case cases[] = {
      {"first attempt", {}, 1100, {connecting_line(a, 1100, 0), "Connected to IBKR at " + a}, {}, 1100},
      {"326 then close",
       {Fault::Error326ThenClose},
       1100,
       {connecting_line(a, 1100, 0), connecting_line(a, 1101, 1)},
       {"Client ID 1100 in use, trying 1101",
        "Connected with alternate client_id=1101 (original 1100 was in use)"},
       1101},
      {"third attempt",
       {Fault::Error326ThenClose, Fault::CloseDuringHandshake},
       1100,
       {connecting_line(a, 1100, 0), connecting_line(a, 1101, 1), connecting_line(a, 1102, 2)},
       {"Client ID 1100 in use, trying 1101", "Client ID 1101 in use, trying 1102",
        "Connected with alternate client_id=1102 (original 1100 was in use)"},
       1102},
      {"wrap past the largest id",
       {Fault::CloseDuringHandshake},
       INT_MAX,
       {connecting_line(a, INT_MAX, 0), connecting_line(a, INT_MIN, 1)},
       {"Client ID 2147483647 in use, trying -2147483648",
        "Connected with alternate client_id=-2147483648 (original 2147483647 was in use)"},
       INT_MIN},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The gateway and the capture are shared by all cases, so logs are cleared and connections are
    // counted from a baseline.
    logs.clear();
    const std::size_t first_conn = gw.connection_count();
    gw.set_faults(tc.faults);
    auto r = runtime::block_on(connect_gateway(args_for(tc.client_id)));
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_THAT(ibkr_lines(spdlog::level::info), ElementsAreArray(tc.infos));
    EXPECT_THAT(ibkr_lines(spdlog::level::warn), ElementsAreArray(tc.warns));
    // The start-API message of the successful connection carries the id the WARN line names.
    const auto frames = gw.frames(gw.connection_count() - 1);
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].fields, (std::vector<std::string>{"71", "2", std::to_string(tc.used_id), ""}));
    // The success line is at info level only when no retry happened. For example, "first attempt"
    // has 2 info lines, giving 1 connection, and "third attempt" has 3 info lines, giving 3
    // connections.
    EXPECT_EQ(gw.connection_count() - first_conn, tc.infos.size() - (tc.warns.empty() ? 1 : 0));
  }
}

// A refused connection is not a marker, so there is one connecting line, no warning and no second
// attempt.
TEST_F(IbkrConnectGateway, RefusedPortFailsAtOnceWithoutRetry) {
  gw.stop_listening();
  auto r = runtime::block_on(connect_gateway(args_for(1100)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "Connection refused (os error 111)");
  EXPECT_THAT(ibkr_lines(spdlog::level::info), ElementsAreArray({connecting_line(gw.address(), 1100, 0)}));
  EXPECT_TRUE(ibkr_lines(spdlog::level::warn).empty());
}

TEST_F(IbkrConnectGateway, NonMarkerErrorIsReturnedFromTheFirstAttempt) {
  // A parse error is not a marker either, so the first attempt's error ends the loop.
  gw.set_faults({}, Fault::Garbage);
  auto r = runtime::block_on(connect_gateway(args_for(1100)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "parse error: 1 - garbage - invalid digit found in string");
  EXPECT_EQ(ibkr_lines(spdlog::level::info).size(), 1u);
  EXPECT_EQ(gw.connection_count(), 1u);
}

// A gateway that accepts and never answers costs one bounded attempt, not ten, and no hang.
TEST_F(IbkrConnectGateway, StallingGatewayTimesOutOnce) {
  // The time-out text fails the marker test, so the stall costs exactly one attempt.
  gw.set_faults({}, Fault::Stall);
  auto r = runtime::block_on(connect_gateway(args_for(1100)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display(), "connection attempt timed out after 10 s");
  EXPECT_EQ(ibkr_lines(spdlog::level::info).size(), 1u);
  EXPECT_EQ(gw.connection_count(), 1u);
  // The attempt's socket was dropped.
  EXPECT_TRUE(gw.wait_closed(0));
}

}  // namespace
}  // namespace vantrel::ibkr
