// Command recognition, argument decoding and the window and state commands, through the dispatcher
// as the host calls it. No gateway: the session commands here never reach one.
#include "shell/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "shell/normalize.hpp"
#include "support/shell_calls.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;
using testing::answer_text;
using testing::call;

// u64 takes only a JSON integer from 0 to 2^64 - 1: 20.0 and 1e3 are refused like strings,
// negatives, null, booleans and arrays, and one past the largest is refused, not wrapped. Every
// refusal gives one message built from the key and command name passed in.
TEST(ShellCommandArgs, UnsignedDepthForms) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::uint64_t> expected;  // none: refused as not an unsigned 64-bit integer
  };
  const Case cases[] = {
      {"plain integer", R"({"depth":20})", 20},
      {"zero", R"({"depth":0})", 0},
      {"largest", R"({"depth":18446744073709551615})", 18446744073709551615ull},
      {"one beyond the largest", R"({"depth":18446744073709551616})", std::nullopt},
      {"string", R"({"depth":"20"})", std::nullopt},
      {"negative", R"({"depth":-1})", std::nullopt},
      {"fraction", R"({"depth":20.5})", std::nullopt},
      {"integral fraction", R"({"depth":20.0})", std::nullopt},
      {"exponent", R"({"depth":1e3})", std::nullopt},
      {"null", R"({"depth":null})", std::nullopt},
      {"boolean", R"({"depth":true})", std::nullopt},
      {"array", R"({"depth":[20]})", std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = CommandArgs::parse(tc.json).u64("depth", "set_depth");
    if (tc.expected) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r.value(), *tc.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(),
                "invalid args `depth` for command `set_depth`: expected an unsigned 64-bit integer");
    }
  }
}

// boolean takes only the literals true and false, and text only JSON strings; a string "true", the
// number 1 or null is refused with a message naming the key and the command passed by the caller.
TEST(ShellCommandArgs, BooleansAndTexts) {
  const auto args = CommandArgs::parse(R"({"on":true,"off":false,"s":"true","n":1,"z":null,"t":"AB C"})");
  EXPECT_EQ(args.boolean("on", "c").value(), true);
  EXPECT_EQ(args.boolean("off", "c").value(), false);
  for (const char* key : {"s", "n", "z", "t"}) {
    SCOPED_TRACE(key);
    auto r = args.boolean(key, "set_stats_visible");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(),
              std::string("invalid args `") + key + "` for command `set_stats_visible`: expected a boolean");
  }
  EXPECT_EQ(args.text("t", "connect").value(), "AB C");
  EXPECT_EQ(args.text("s", "connect").value(), "true");
  for (const char* key : {"on", "n", "z"}) {
    SCOPED_TRACE(key);
    auto r = args.text(key, "connect");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("invalid args `") + key + "` for command `connect`: expected a string");
  }
  // Embedded NUL characters are kept, not cut.
  EXPECT_EQ(CommandArgs::parse(R"({"t":"a\u0000b"})").text("t", "connect").value(), std::string("a\0b", 3));
}

// An empty text and JSON null read as an empty object, so the key is reported missing; arrays,
// numbers, broken JSON and nesting past the parser's bound are reported as not an object. Keys
// match exactly, so "Depth" does not supply "depth".
TEST(ShellCommandArgs, MissingKeysAndArgumentTextsThatAreNoObject) {
  struct Case {
    const char* name;
    std::string json;
    std::string reason;
  };
  const Case cases[] = {
      {"empty object", "{}", "required key missing"},
      {"other keys only", R"({"Depth":20})", "required key missing"},
      {"no text at all", "", "required key missing"},
      {"null", "null", "required key missing"},
      {"array", "[20]", "the arguments are not a JSON object"},
      {"number", "20", "the arguments are not a JSON object"},
      {"not JSON", "{depth:20", "the arguments are not a JSON object"},
      // The parser recurses per level: this deep it would run the stack out.
      {"arrays two million deep", std::string(2'000'000, '['), "the arguments are not a JSON object"},
      {"an object too deep inside",
       R"({"depth":20,"x":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "the arguments are not a JSON object"},
  };
  // The last case shows that 200 brackets under an unread key refuse the whole text, though its
  // depth is well formed.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = CommandArgs::parse(tc.json).u64("depth", "set_depth");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "invalid args `depth` for command `set_depth`: " + tc.reason);
  }
}

// UTF-8 is checked only on the value of the key being read, after escapes are undone. Lone or
// misordered surrogate escapes and raw invalid bytes fail it, a proper surrogate pair becomes one
// four-byte character, and bad text under other keys is left alone. Of two equal keys the first is
// read.
TEST(ShellCommandArgs, TextsThatAreNotUtf8AfterUnescapingAreRefusedByTheirOwnKey) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<std::string> symbol;  // none: refused as not valid UTF-8
  };
  const Case cases[] = {
      {"lone low surrogate", R"({"symbol":"\udc00","depth":20})", std::nullopt},
      {"lone high surrogate", R"({"symbol":"a\ud800b","depth":20})", std::nullopt},
      {"high surrogate at the end", R"({"symbol":"a\uD800","depth":20})", std::nullopt},
      {"high surrogate before a non-surrogate escape", R"({"symbol":"\ud800\u0041","depth":20})", std::nullopt},
      {"two high surrogates, then a low one", R"({"symbol":"\ud800\ud83d\ude00","depth":20})", std::nullopt},
      {"low then high", R"({"symbol":"\ude00\ud83d","depth":20})", std::nullopt},
      {"raw bytes that are not UTF-8", "{\"symbol\":\"a\xFF\",\"depth\":20}", std::nullopt},
      {"raw encoded surrogate", "{\"symbol\":\"\xED\xA0\x80\",\"depth\":20}", std::nullopt},
      {"surrogate pair", R"({"symbol":"\ud83d\ude00","depth":20})", "\xF0\x9F\x98\x80"},
      {"escaped backslash, then u", R"({"symbol":"\\ud800","depth":20})", "\\ud800"},
      {"lone surrogate in a key not read", R"({"x":"\ud800","symbol":"abc","depth":20})", "abc"},
      {"lone surrogate deep in a value not read", R"({"x":[{"\udc00":["\ud800"]}],"symbol":"abc","depth":20})",
       "abc"},
      {"lone surrogate as a key", R"({"\ud800":1,"symbol":"abc","\udc00":2,"depth":20})", "abc"},
      {"the first of two equal keys is the one read", R"({"symbol":"\ud800","symbol":"abc","depth":20})",
       std::nullopt},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Parsed once and read twice, so a symbol that fails must not stop the depth from decoding out
    // of the same args.
    const auto args = CommandArgs::parse(tc.json);
    auto symbol = args.text("symbol", "connect");
    if (tc.symbol) {
      ASSERT_TRUE(symbol.ok()) << symbol.error();
      EXPECT_EQ(*symbol, *tc.symbol);
    } else {
      ASSERT_FALSE(symbol.ok());
      EXPECT_EQ(symbol.error(), "invalid args `symbol` for command `connect`: holds text that is not valid UTF-8");
    }
    // The other members still decode.
    auto depth = args.u64("depth", "connect");
    ASSERT_TRUE(depth.ok()) << depth.error();
    EXPECT_EQ(*depth, 20u);
  }
  // Whatever type the command expects, the fault is what is named.
  EXPECT_EQ(CommandArgs::parse(R"({"visible":["\udc00"]})").boolean("visible", "set_stats_visible").error(),
            "invalid args `visible` for command `set_stats_visible`: holds text that is not valid UTF-8");
}

// Brackets inside a string are characters, not nesting, so 500 of them cost nothing, and 100
// levels stay within the bound that 200 exceed.
TEST(ShellCommandArgs, NestingWithinTheBoundStillDecodes) {
  // 100 levels beside the key, and brackets inside strings, which do not nest.
  const std::string json = R"({"x":)" + std::string(100, '[') + std::string(100, ']') + R"(,"s":")" +
                           std::string(500, '[') + R"(","depth":20})";
  auto r = CommandArgs::parse(json).u64("depth", "set_depth");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 20u);
}

// run gives the raw answer and text its text form; args default to an empty object for commands
// that take none.
class ShellDispatcher : public ::testing::Test {
 protected:
  testing::Call run(std::string command, std::string args = "{}") {
    return call(host, state, std::move(command), std::move(args));
  }
  std::string text(std::string command, std::string args = "{}") {
    return answer_text(run(std::move(command), std::move(args)));
  }

  std::shared_ptr<testing::RecordingHost> host = testing::RecordingHost::create();
  std::shared_ptr<AppState> state =
      std::make_shared<AppState>(testing::args_for_port(testing::refused_port()));
};

// The seven names are connect, disconnect, get_state, set_depth, set_stats_visible,
// set_always_on_top and close_window, matched byte for byte. Other cases, hyphens, camel case, a
// surrounding space, a longer or shorter name and "connect" followed by a NUL are all
// unrecognised.
TEST_F(ShellDispatcher, OnlyTheSevenExactNamesAreRecognised) {
  const std::vector<std::string> names = {
      "Connect",    "CONNECT",     "getState", "get-state",
      "get_state ", " disconnect", "",         std::string("connect\0x", 9),
      "set_depths", "close"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    // Starts true, so the check passes only if dispatch clears it.
    bool recognised = true;
    auto future = testing::dispatch(host, state, name, "{}", &recognised);
    EXPECT_FALSE(recognised);
  }
  // An unrecognised call leaves everything alone: nothing emitted, no window operation.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(host->events().empty());
  EXPECT_TRUE(host->window_ops().empty());
  EXPECT_TRUE(host->titles().empty());
}

// Two million unclosed brackets are refused with the ordinary decoding message, without exhausting
// the stack.
TEST_F(ShellDispatcher, ArgumentTextNestedTooDeepIsRefusedNotFatal) {
  const std::string deep(2'000'000, '[');
  EXPECT_EQ(text("set_depth", deep),
            "error: invalid args `depth` for command `set_depth`: the arguments are not a JSON object");
  // A command without keys reads no argument, as with any other text that is not an object.
  EXPECT_EQ(text("get_state", deep).substr(0, 11), R"({"symbol":n)");
}

// The arguments for the refusing port give depth 15 and rows 10, with no symbol, no company info,
// stats visible and not on top.
TEST_F(ShellDispatcher, GetStateBeforeAnySession) {
  EXPECT_EQ(text("get_state"),
            R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,"company_info":null,)"
            R"("stats_visible":true,"always_on_top":false})");
  // Arguments are ignored by commands that take none, whatever their form.
  EXPECT_EQ(text("get_state", "[1,2]"), text("get_state"));
}

// get_state reports depth 3 and rows -4 as the command line gave them; the floor of 10 applies
// only when connect or set_depth stores a depth.
TEST_F(ShellDispatcher, CommandLineValuesAreReportedUnfloored) {
  Args a = testing::args_for_port(testing::refused_port());
  a.depth = 3;
  a.ibkr_rows = -4;
  // Replaces the fixture's state before any call, so get_state reads these values.
  state = std::make_shared<AppState>(a);
  auto d = testing::parse(text("get_state"));
  EXPECT_EQ(d["depth"].GetUint64(), 3u);
  EXPECT_EQ(d["ibkr_rows"].GetInt(), -4);
}

// Wrong-typed, negative, fractional or missing depths are refused by the decoder before the body
// runs, so depth, rows and depth_dirty keep their starting values.
TEST_F(ShellDispatcher, BadDepthIsRefusedAndChangesNothing) {
  for (const char* args : {R"({"depth":"20"})", R"({"depth":-1})", R"({"depth":20.5})", R"({})"}) {
    SCOPED_TRACE(args);
    const auto t = text("set_depth", args);
    EXPECT_EQ(t.rfind("error: invalid args `depth` for command `set_depth`: ", 0), 0u) << t;
  }
  EXPECT_EQ(testing::read(state->depth), 15u);
  EXPECT_EQ(testing::read(state->ibkr_rows), 10);
  EXPECT_FALSE(state->depth_dirty.load());
}

// connect decodes symbol before depth and answers with the first failure, so a bad depth is named
// only once the symbol is a string; a call whose decoding fails stores nothing.
TEST_F(ShellDispatcher, FirstFailingArgumentIsTheOneReported) {
  EXPECT_EQ(text("connect", R"({"depth":-1})"),
            "error: invalid args `symbol` for command `connect`: required key missing");
  EXPECT_EQ(text("connect", R"({"symbol":7,"depth":-1})"),
            "error: invalid args `symbol` for command `connect`: expected a string");
  EXPECT_EQ(text("connect", R"({"symbol":"abc","depth":"15"})"),
            "error: invalid args `depth` for command `connect`: expected an unsigned 64-bit integer");
  EXPECT_EQ(testing::read(state->depth), 15u);
  EXPECT_EQ(testing::read(state->symbol), std::nullopt);
}

// A blank symbol passes decoding, so "Symbol cannot be empty" comes from the body, showing the
// extra keys did not stop it.
TEST_F(ShellDispatcher, ExtraKeysAreIgnoredAndTheBodyRuns) {
  // The body's own answer shows that it ran.
  EXPECT_EQ(text("connect", R"({"symbol":"   ","depth":20,"extra":{"x":1}})"),
            "error: Symbol cannot be empty");
  EXPECT_EQ(text("set_stats_visible", R"({"visible":false,"other":"x"})"), "null");
  EXPECT_FALSE(testing::read(state->stats_visible));
}

// Spaces, a tab, the ideographic space and a no-break space all trim away to nothing; the refusal
// comes before depth 40 is stored.
TEST_F(ShellDispatcher, EmptySymbolChangesNothing) {
  for (const char* symbol : {"", "   ", "\\u3000\\t\\u00a0"}) {  // JSON escapes
    SCOPED_TRACE(symbol);
    EXPECT_EQ(text("connect", std::string(R"({"depth":40,"symbol":")") + symbol + "\"}"),
              "error: Symbol cannot be empty");
  }
  EXPECT_EQ(testing::read(state->depth), 15u);
  EXPECT_EQ(testing::read(state->symbol), std::nullopt);
  EXPECT_TRUE(host->events().empty());
}

// Lone surrogates are refused by the decoder, before the body could store the depth or the symbol.
TEST_F(ShellDispatcher, SymbolThatIsNotUtf8IsRefusedAndChangesNothing) {
  for (const char* symbol : {"\\udc00\\udc00\\udc00", "ab\\ud800", "\\ud800"}) {  // JSON escapes
    SCOPED_TRACE(symbol);
    EXPECT_EQ(text("connect", std::string(R"({"depth":40,"symbol":")") + symbol + "\"}"),
              "error: invalid args `symbol` for command `connect`: holds text that is not valid UTF-8");
  }
  EXPECT_EQ(testing::read(state->depth), 15u);
  EXPECT_EQ(testing::read(state->symbol), std::nullopt);
  EXPECT_TRUE(host->events().empty());
}

// Control characters left inside after trimming are refused, whether C0, DEL or C1, and depth 40
// is not stored.
TEST_F(ShellDispatcher, SymbolWithAControlCharacterIsRefusedAndChangesNothing) {
  // JSON escapes: NUL, line feed and escape inside; DEL; the C1 control U+009B; a tab inside.
  for (const char* symbol : {"A\\u0000B", " a\\nb ", "AB\\u001b[2J", "\\u007f", "x\\u009by", "a\\tb"}) {
    SCOPED_TRACE(symbol);
    EXPECT_EQ(text("connect", std::string(R"({"depth":40,"symbol":")") + symbol + "\"}"),
              "error: Symbol cannot contain control characters");
  }
  // Trimmed off at the ends, they are no part of the symbol.
  EXPECT_EQ(normalize_symbol("\t\nabc\r\n"), "ABC");
  EXPECT_EQ(testing::read(state->depth), 15u);
  EXPECT_EQ(testing::read(state->symbol), std::nullopt);
  EXPECT_TRUE(host->events().empty());
}

// The string "false" is refused and the default true stays; only the boolean false changes it.
TEST_F(ShellDispatcher, StatsVisibleIsStoredOnlyFromABoolean) {
  EXPECT_EQ(text("set_stats_visible", R"({"visible":"false"})"),
            "error: invalid args `visible` for command `set_stats_visible`: expected a boolean");
  EXPECT_TRUE(testing::read(state->stats_visible));
  EXPECT_EQ(text("set_stats_visible", R"({"visible":false})"), "null");
  EXPECT_FALSE(testing::parse(text("get_state"))["stats_visible"].GetBool());
  EXPECT_TRUE(host->events().empty());
}

// Each call stores the flag, read back by get_state, then applies it to the window, so the host
// records one operation per call in order; a refused argument reaches neither.
TEST_F(ShellDispatcher, AlwaysOnTopIsStoredThenApplied) {
  EXPECT_EQ(text("set_always_on_top", R"({"enabled":true})"), "null");
  EXPECT_TRUE(testing::parse(text("get_state"))["always_on_top"].GetBool());
  EXPECT_EQ(text("set_always_on_top", R"({"enabled":false})"), "null");
  EXPECT_EQ(host->window_ops(),
            (std::vector<std::string>{"set_always_on_top(true)", "set_always_on_top(false)"}));
  EXPECT_EQ(text("set_always_on_top", R"({"enabled":1})"),
            "error: invalid args `enabled` for command `set_always_on_top`: expected a boolean");
  EXPECT_EQ(host->window_ops().size(), 2u);
}

// The flag is stored before the window operation, so a failing operation answers with the host's
// text yet get_state still reports true. Only the close made after the failures is recorded.
TEST_F(ShellDispatcher, FailingWindowOperationsAnswerTheirTextAndKeepTheFlag) {
  host->fail_window_ops("window is gone");
  EXPECT_EQ(text("set_always_on_top", R"({"enabled":true})"), "error: window is gone");
  EXPECT_TRUE(testing::parse(text("get_state"))["always_on_top"].GetBool());
  EXPECT_EQ(text("close_window"), "error: window is gone");
  host->fail_window_ops(std::nullopt);
  EXPECT_EQ(text("close_window"), "null");
  EXPECT_EQ(host->window_ops(), std::vector<std::string>{"close"});
  EXPECT_TRUE(host->events().empty());  // closing tells the page nothing
}

// With no session, disconnect still tells the page it is not connected, with a null symbol and the
// default rows, and sets the bare title.
TEST_F(ShellDispatcher, DisconnectBeforeAnySession) {
  EXPECT_EQ(text("disconnect"), "null");
  ASSERT_EQ(host->event_names(), std::vector<std::string>{"connection-status"});
  EXPECT_EQ(host->events()[0].json, R"({"connected":false,"symbol":null,"ibkr_rows":10})");
  EXPECT_EQ(host->titles(), std::vector<std::string>{"Oriel"});
  EXPECT_FALSE(testing::read(state->connected));
}

// Neither a failing emit nor a missing main window changes the answer; the status is still sent
// once, and no title is set.
TEST_F(ShellDispatcher, DisconnectIgnoresFailedEmitAndMissingWindow) {
  host->fail_emits(true);
  host->set_has_main_window(false);
  EXPECT_EQ(text("disconnect"), "null");
  EXPECT_EQ(host->count("connection-status"), 1u);
  EXPECT_TRUE(host->titles().empty());
}

// Session starts keep the order of their calls: a depth change that restarts restarts the symbol of the
// last connect made before it that stores one, whether or not that connect's start has run, and a connect
// made after it has the last word. Against a port that refuses, every start fails at once and leaves its
// symbol stored, so the stored symbol shows which start ran last. Dispatched with no gap, as a page sends
// them, the calls' tasks may run in any order.
TEST_F(ShellDispatcher, StartsTakeTheSessionInTheOrderOfTheirCalls) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> calls;
  };
  // Depth 30 is above rows 15, so each such set_depth leaves the band and restarts.
  const char* RESTART = R"({"depth":30})";  // the rows are set back to 15 before each round
  const Case cases[] = {
      {"connect, then a restarting set_depth",
       {{"connect", R"({"symbol":"msft","depth":15})"}, {"set_depth", RESTART}}},
      {"a restarting set_depth, then connect",
       {{"set_depth", RESTART}, {"connect", R"({"symbol":"msft","depth":15})"}}},
      {"connect, a refused connect, then a restarting set_depth",
       {{"connect", R"({"symbol":"msft","depth":15})"},
        {"connect", R"({"symbol":"  ","depth":15})"},
        {"set_depth", RESTART}}},
      {"connect, a connect with bad arguments, then a restarting set_depth",
       {{"connect", R"({"symbol":"msft","depth":15})"},
        {"connect", R"({"symbol":7})"},
        {"set_depth", RESTART}}},
  };
  // Tasks dispatched with no gap may run in any order, so each case repeats to let other orders
  // occur.
  constexpr int ROUNDS = 50;
  for (const auto& tc : cases) {
    for (int round = 0; round < ROUNDS; ++round) {
      SCOPED_TRACE(::testing::Message() << tc.name << ", round " << round);
      // ABAT is what a restart would use if it ignored the connect dispatched before it; rows go
      // back to 15 so depth 30 restarts each round.
      testing::write(state->symbol, std::optional<std::string>("ABAT"));
      testing::write(state->ibkr_rows, 15);
      std::vector<std::future<testing::Answer>> answers;
      bool recognised = false;
      for (const auto& [command, args] : tc.calls)
        answers.push_back(testing::dispatch(host, state, command, args, &recognised));
      // A round that hangs fails here instead of reading the symbol before every start has run.
      for (auto& a : answers) ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
      // The set_depth's start, when last, stored what it restarted.
      EXPECT_EQ(testing::read(state->symbol), "MSFT");
    }
  }
  EXPECT_TRUE(host->events().empty()) << "a failed start with no session running told the page";
}

// Sixteen calls at once must each answer the complete default record, never a partial or mixed
// one.
TEST_F(ShellDispatcher, ConcurrentGetStateCallsEachGetTheWholeRecord) {
  constexpr int CALLS = 16;
  std::vector<std::future<testing::Answer>> futures;
  for (int i = 0; i < CALLS; ++i) {
    bool recognised = false;
    futures.push_back(testing::dispatch(host, state, "get_state", "{}", &recognised));
    ASSERT_TRUE(recognised);
  }
  for (auto& f : futures) {
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    auto a = f.get();
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(a.value(), R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,"company_info":null,)"
                         R"("stats_visible":true,"always_on_top":false})");
  }
}

TEST_F(ShellDispatcher, GetStateHoldsItsFieldsUntilItHasCopiedThemAll) {
  // Keep the last of the seven locks busy: get_state takes the first six and waits for it.
  auto last = runtime::block_on(state->always_on_top.lock());
  bool recognised = false;
  auto answer = testing::dispatch(host, state, "get_state", "{}", &recognised);
  ASSERT_TRUE(recognised);
  const auto until = std::chrono::steady_clock::now() + 5s;
  // Polls, for at most five seconds, until get_state holds the symbol lock and try_lock stops
  // getting it.
  while (state->symbol.try_lock().has_value()) {  // free until get_state holds it
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(1ms);
  }
  // A writer of the first field now has to wait for the whole snapshot.
  auto writer = std::async(std::launch::async,
                           [&] { testing::write(state->symbol, std::optional<std::string>("NEW")); });
  // The writer needs the symbol lock get_state holds, so after 100 ms it still waits, and
  // get_state has not answered either.
  EXPECT_EQ(writer.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout);
  { auto release = std::move(last); }
  // Once the block above drops the moved guard, get_state takes the last lock, answers, and
  // releases the symbol lock to the writer.
  ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
  auto a = answer.get();
  ASSERT_TRUE(a.ok());
  // The snapshot came before the writer, so its symbol is still null; the get_state after
  // writer.get() sees NEW.
  EXPECT_TRUE(testing::parse(a.value())["symbol"].IsNull());
  writer.get();
  EXPECT_STREQ(testing::parse(text("get_state"))["symbol"].GetString(), "NEW");
}

}  // namespace
}  // namespace vantrel::shell
