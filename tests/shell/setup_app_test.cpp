// The setup hook and the auto-connect, against a gateway port that refuses connections.
#include "shell/setup_app.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_gateway.hpp"
#include "support/log_capture.hpp"
#include "support/shell_calls.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;

const std::string FAILED = "Auto-connect failed: IBKR connect failed: Connection refused (os error 111)";

TEST(ShellSetupApp, AutoConnectForANonEmptySymbol) {
  struct Case {
    const char* name;
    std::optional<std::string> symbol;
    std::optional<std::string> connects_for;  // none: no auto-connect at all
  };
  const Case cases[] = {
      {"blanks around", "  abc ", "ABC"},   {"sharp s", "stra\u00DFe", "STRASSE"},
      {"empty", "", std::nullopt},          {"white space only", " \u3000\t", std::nullopt},
      {"none", std::nullopt, std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::LogCapture logs;
    auto host = testing::RecordingHost::create();
    Args args = testing::args_for_port(testing::refused_port());
    args.symbol = tc.symbol;
    args.depth = 3;
    auto state = setup_app(args, host);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->args, args);
    EXPECT_EQ(testing::read(state->depth), 3u);  // not raised to 10
    if (tc.connects_for) {
      ASSERT_TRUE(logs.wait_for_message(spdlog::level::err, "vantrel_gui", FAILED, 10s));
      EXPECT_EQ(testing::read(state->symbol), tc.connects_for);
      EXPECT_EQ(logs.messages(spdlog::level::err, "vantrel_gui"), std::vector<std::string>{FAILED});
    } else {
      std::this_thread::sleep_for(100ms);
      EXPECT_TRUE(logs.messages(spdlog::level::err).empty());
      EXPECT_EQ(testing::read(state->symbol), std::nullopt);
    }
    EXPECT_FALSE(testing::read(state->connected));
    EXPECT_TRUE(host->events().empty());
    EXPECT_TRUE(host->titles().empty());
    EXPECT_TRUE(host->window_ops().empty());  // the hook touches no window
  }
}

// The auto-connect is a start call taken at setup, before the page can call: a depth change the page makes
// at once restarts its symbol, even before the auto-connect's start has stored it. Against a port that
// refuses, that restart answers the refusal; one that found no symbol would answer null.
TEST(ShellSetupApp, ADepthChangeAtOnceRestartsTheAutoConnectsSymbol) {
  constexpr int ROUNDS = 20;
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE(round);
    testing::LogCapture logs;
    auto host = testing::RecordingHost::create();
    Args args = testing::args_for_port(testing::refused_port());
    args.symbol = "abat";
    auto state = setup_app(args, host);
    EXPECT_EQ(testing::answer_text(testing::call(host, state, "set_depth", R"({"depth":30})")),
              "error: IBKR connect failed: Connection refused (os error 111)");
    EXPECT_EQ(testing::read(state->symbol), "ABAT");
    ASSERT_TRUE(logs.wait_for_message(spdlog::level::err, "vantrel_gui", FAILED, 10s));
  }
}

TEST(ShellSetupApp, SymbolWithAControlCharacterIsRefusedWithAnErrorLine) {
  const std::string refused = "Auto-connect failed: Symbol cannot contain control characters";
  for (const std::string& symbol : {std::string("a\0b", 3), std::string("a\nb"), std::string("ab\x1b[2J"),
                                    std::string("x\u0085y"), std::string("\x7f")}) {
    SCOPED_TRACE(::testing::PrintToString(symbol));
    testing::LogCapture logs;
    auto host = testing::RecordingHost::create();
    Args args = testing::args_for_port(testing::refused_port());
    args.symbol = symbol;
    auto state = setup_app(args, host);
    ASSERT_TRUE(logs.wait_for_message(spdlog::level::err, "vantrel_gui", refused, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(logs.messages(spdlog::level::err), std::vector<std::string>{refused});
    EXPECT_EQ(testing::read(state->symbol), std::nullopt);  // no session start was made
    EXPECT_TRUE(host->events().empty());
    EXPECT_TRUE(host->titles().empty());
  }
}

// The user's disconnect while the auto-connect waits on the gateway ends it; having done what was asked,
// it writes no failure line, and the page hears only the disconnect.
TEST(ShellSetupApp, AutoConnectEndedByADisconnectIsNoFailure) {
  testing::LogCapture logs;
  testing::FakeGateway gw;
  gw.set_faults({testing::Fault::Stall});
  auto host = testing::RecordingHost::create();
  Args args = testing::args_for_port(gw.port());
  args.symbol = "abc";
  auto state = setup_app(args, host);
  ASSERT_TRUE(gw.wait_for_frame([](const testing::ReceivedFrame& f) { return f.connection == 0; }));

  EXPECT_EQ(testing::answer_text(testing::call(host, state, "disconnect")), "null");
  EXPECT_TRUE(gw.wait_closed(0)) << "the auto-connect's attempt went on";
  // The auto-connect ends on its own task; a line it would write comes within this.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(logs.messages(spdlog::level::err).empty());
  EXPECT_EQ(gw.connection_count(), 1u);
  EXPECT_FALSE(testing::read(state->connected));
  EXPECT_EQ(testing::read(state->symbol), "ABC");
  ASSERT_EQ(host->events().size(), 1u);
  EXPECT_EQ(host->events().front().json, R"({"connected":false,"symbol":"ABC","ibkr_rows":10})");
  EXPECT_EQ(host->titles(), std::vector<std::string>{"Oriel"});
}

TEST(ShellSetupApp, InitialState) {
  auto host = testing::RecordingHost::create();
  Args args;
  args.ibkr_rows = 30;
  args.depth = 40;
  auto state = setup_app(args, host);
  EXPECT_FALSE(state->depth_dirty.load());  // before get_state, which raises it
  EXPECT_EQ(testing::state_json(host, state),
            R"({"symbol":null,"connected":false,"depth":40,"ibkr_rows":30,"company_info":null,)"
            R"("stats_visible":true,"always_on_top":false})");
  EXPECT_EQ(testing::read(state->total_volume), 0.0);
  EXPECT_EQ(testing::read(state->book).update_count, 0u);
}

TEST(ShellSetupApp, MainWindowLookupNeedsTheMainLabel) {
  auto host = testing::RecordingHost::create();
  EXPECT_EQ(main_window(*host), host->window());
  host->set_has_main_window(false);
  EXPECT_EQ(main_window(*host), nullptr);
}

}  // namespace
}  // namespace vantrel::shell
