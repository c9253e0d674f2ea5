// connect and set_depth against a gateway port that refuses connections: a session start that is
// attempted answers "IBKR connect failed: ...", so every case shows whether a (re)start happened.
#include "shell/commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/log_capture.hpp"
#include "support/shell_calls.hpp"

namespace vantrel::shell {
namespace {

using testing::answer_text;

// The answer every start gives against the fixture's refusing port; an answer equal to it shows a
// session start was attempted, while "null" or another error shows none was.
const std::string REFUSED = "error: IBKR connect failed: Connection refused (os error 111)";

// Each test gets a fresh recording host and an AppState built from the arguments for the refusing
// port, so every test starts with no symbol and the default depth and rows.
class ShellSessionCommands : public ::testing::Test {
 protected:
  // Runs one command through testing::call with a JSON argument text and returns its answer as
  // text, compared below with "null" or an "error: ..." message.
  std::string text(std::string command, std::string args) {
    return answer_text(testing::call(host, state, std::move(command), std::move(args)));
  }

  std::shared_ptr<testing::RecordingHost> host = testing::RecordingHost::create();
  std::shared_ptr<AppState> state =
      std::make_shared<AppState>(testing::args_for_port(testing::refused_port()));
};

// connect floors the depth at 10, trims and upper-cases the symbol, and stores both before it
// tries the start, so the failed start leaves them in place; the rows stay at 10.
TEST_F(ShellSessionCommands, ConnectRaisesTheDepthAndStoresTheSymbolBeforeTheFailedStart) {
  struct Case {
    std::uint64_t depth;
    std::uint64_t stored;
  };
  // Run in turn on one state: 0 and 9 are stored as 10, 10 and 50 as given, and the last, 1000, is
  // the depth get_state reports below.
  for (const Case tc : {Case{0, 10}, Case{9, 10}, Case{10, 10}, Case{50, 50}, Case{1000, 1000}}) {
    SCOPED_TRACE(tc.depth);
    EXPECT_EQ(text("connect", R"({"symbol":"  abat ","depth":)" + std::to_string(tc.depth) + "}"), REFUSED);
    EXPECT_EQ(testing::read(state->depth), tc.stored);
  }
  EXPECT_FALSE(state->depth_dirty.load());  // before get_state, which raises it
  // The state as a failed start leaves it: new symbol, not connected, rows and title untouched, no event.
  EXPECT_EQ(testing::state_json(host, state),
            R"({"symbol":"ABAT","connected":false,"depth":1000,"ibkr_rows":10,"company_info":null,)"
            R"("stats_visible":true,"always_on_top":false})");
  // No session ran before, so the failed start emits nothing, sets no title and leaves no shutdown
  // sender or depth task.
  EXPECT_TRUE(host->events().empty());
  EXPECT_TRUE(host->titles().empty());
  EXPECT_FALSE(testing::holds(state->shutdown_tx));
  EXPECT_FALSE(testing::holds(state->depth_task));
}

// Trimming removes Unicode blanks such as the no-break and ideographic spaces, and upper-casing
// can lengthen text: "straße" becomes "STRASSE".
TEST_F(ShellSessionCommands, ConnectNormalisesTheSymbol) {
  for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
           {"msft", "MSFT"}, {"\u00A0ibm\u3000", "IBM"}, {"stra\u00DFe", "STRASSE"}}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(text("connect", R"({"symbol":")" + given + R"(","depth":15})"), REFUSED);
    EXPECT_EQ(testing::read(state->symbol), stored);
  }
}

// The bound of 256 counts characters of the normalised symbol, not bytes: 256 two-byte letters
// (512 bytes) pass, trimmed blanks do not count, and 129 sharp s fail as 258 letters.
TEST_F(ShellSessionCommands, ConnectBoundsTheSymbolAfterNormalising) {
  struct Case {
    const char* name;
    std::string symbol;  // as it goes into the JSON string
    bool starts;
  };
  const std::string sharp_s = "\u00DF";  // upper-cases to two letters
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const Case cases[] = {
      {"256 letters", std::string(256, 'a'), true},
      {"257 letters", std::string(257, 'a'), false},
      {"256 letters inside blanks", "   " + std::string(256, 'a') + " ", true},
      {"256 two-byte letters", repeat("\u00E9", 256), true},
      {"257 two-byte letters", repeat("\u00E9", 257), false},
      {"128 sharp s become 256 letters", repeat(sharp_s, 128), true},
      {"129 sharp s become 258 letters", repeat(sharp_s, 129), false},
      {"1 MiB", std::string(1u << 20, 'a'), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Set back each case so that a stored 40 shows the case reached its start.
    testing::write(state->depth, std::uint64_t{15});
    EXPECT_EQ(text("connect", R"({"symbol":")" + tc.symbol + R"(","depth":40})"),
              tc.starts ? REFUSED : "error: Symbol is too long (at most 256 characters)");
    // A refused symbol changes nothing: the depth is not stored.
    EXPECT_EQ(testing::read(state->depth), tc.starts ? 40u : 15u);
  }
  // Neither a refused symbol nor a failed start sets a title.
  EXPECT_TRUE(host->titles().empty());
}

// set_depth floors the depth at 10 and stores it. It keeps the rows when rows - 4 <= depth <=
// rows; otherwise it sets the rows to depth + 5 and restarts the stored symbol. Rows 10 with depth
// 12 give 17 and a restart; rows 16 with depth 11 give 16 and still restart. Without a stored
// symbol the rows change, but nothing starts.
TEST_F(ShellSessionCommands, SetDepthBand) {
  struct Case {
    const char* name;
    std::int32_t rows_before;
    bool symbol_stored;
    std::uint64_t depth;
    bool restarts;
    std::uint64_t depth_after;
    std::int32_t rows_after;
  };
  const Case cases[] = {
      {"12 with rows 10 leaves the band", 10, true, 12, true, 12, 17},
      {"15 with rows 15 stays", 15, true, 15, false, 15, 15},
      {"11 with rows 15 stays", 15, true, 11, false, 11, 15},
      {"10 with rows 15: 15 - 10 is not below 5", 15, true, 10, true, 10, 15},
      {"3 acts as 10", 15, true, 3, true, 10, 15},
      {"3 with rows 10 stays", 10, true, 3, false, 10, 10},
      {"rows 16, depth 17 restarts", 16, true, 17, true, 17, 22},
      {"rows 16, depth 16 stays", 16, true, 16, false, 16, 16},
      {"rows 16, depth 12 stays", 16, true, 12, false, 12, 16},
      {"rows 16, depth 11 restarts", 16, true, 11, true, 11, 16},
      {"rows below the depth", 5, true, 10, true, 10, 15},
      {"negative rows from the command line", -3, true, 10, true, 10, 15},
      {"no symbol ever stored: rows stored, nothing started", 10, false, 12, false, 12, 17},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case sets its own rows and symbol and lowers depth_dirty, so the flag seen afterwards
    // is the one this call raised.
    testing::write(state->ibkr_rows, tc.rows_before);
    testing::write(state->symbol, tc.symbol_stored ? std::optional<std::string>("ABAT") : std::nullopt);
    state->depth_dirty.store(false);
    // A restart meets the refusing port and answers REFUSED; a depth inside the band answers
    // "null".
    EXPECT_EQ(text("set_depth", R"({"depth":)" + std::to_string(tc.depth) + "}"),
              tc.restarts ? REFUSED : "null");
    EXPECT_EQ(testing::read(state->depth), tc.depth_after);
    EXPECT_EQ(testing::read(state->ibkr_rows), tc.rows_after);
    // Raised for the next tick; a restart's session start clears it again.
    if (!tc.restarts) {
      EXPECT_TRUE(state->depth_dirty.load());
    }
    // The stored symbol is used as stored.
    EXPECT_EQ(testing::read(state->symbol),
              tc.symbol_stored ? std::optional<std::string>("ABAT") : std::nullopt);
  }
  EXPECT_TRUE(host->events().empty());
}

// Depths at and past the 32-bit limits are stored exactly as given; no symbol is stored here, so
// none starts a session.
TEST_F(ShellSessionCommands, SetDepthBeyondThirtyTwoBitsDoesNotOverflow) {
  // Such depths never come from the page; they must still be handled without undefined behaviour.
  for (std::uint64_t depth : {std::uint64_t{2147483647}, std::uint64_t{2147483648}, std::uint64_t{4294967295},
                              std::uint64_t{18446744073709551615ull}}) {
    SCOPED_TRACE(depth);
    const auto t = text("set_depth", R"({"depth":)" + std::to_string(depth) + "}");
    EXPECT_TRUE(t == "null") << t;  // no symbol stored: nothing starts
    EXPECT_EQ(testing::read(state->depth), depth);
  }
}

// The failed connect still stored ABAT with rows 10; depth 30 lies above the rows, so set_depth
// sets them to 30 + 5 = 35 and restarts ABAT.
TEST_F(ShellSessionCommands, SetDepthAfterAFailedStartRestartsForTheStoredSymbol) {
  EXPECT_EQ(text("connect", R"({"symbol":"abat","depth":15})"), REFUSED);
  EXPECT_EQ(text("set_depth", R"({"depth":30})"), REFUSED);
  EXPECT_EQ(testing::read(state->ibkr_rows), 35);
  EXPECT_EQ(testing::read(state->symbol), "ABAT");
}

}  // namespace
}  // namespace vantrel::shell
