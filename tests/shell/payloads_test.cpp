/*
 * Pins the exact JSON text that to_json writes for each shell payload: key order, null for absent
 * or non-finite values, integers at their widest limits, string escapes, and floats short enough
 * yet read back exactly. check_all compares each text byte for byte, then checks that rapidjson
 * accepts the expected text as JSON. The last test emits through a recording host and shows that a
 * failed emit is both recorded and reported in the returned Status.
 */
#include "shell/payloads.hpp"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "runtime/executor.hpp"
#include "support/recording_host.hpp"

namespace vantrel::shell {
namespace {

// JSON has no literal for these, so to_json must write null in their place.
const double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

struct Case {
  const char* name;
  std::string json;
  std::string expected;
};

// The comparison comes first so a mismatch prints both texts. The parse then catches an expected
// text that is not JSON at all, such as one holding a bare NaN.
void check_all(std::initializer_list<Case> cases) {
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(tc.json, tc.expected);
    rapidjson::Document d;
    d.Parse(tc.json.c_str(), tc.json.size());
    EXPECT_FALSE(d.HasParseError()) << "not valid JSON";
  }
}

TEST(ShellPayloads, StateRecord) {
  // A default payload leaves symbol and company_info unset, which print as null. The expected text
  // also pins the defaults of the two flags.
  StatePayload initial;
  initial.depth = 15;
  initial.ibkr_rows = 10;
  // Positional, so values follow the declared member order, which the expected key order matches.
  // Depth at uint64 max must print all twenty digits, not a rounded double.
  StatePayload full{"AAPL",
                    true,
                    std::numeric_limits<std::uint64_t>::max(),
                    -3,
                    CompanyInfoPayload{"Apple Inc", "Technology", "Computers"},
                    false,
                    true};
  // An empty string is a present value and prints as "". Only an unset optional prints null.
  StatePayload empty_texts{"", false, 3, 0, CompanyInfoPayload{"", "", ""}, true, false};
  check_all({
      {"before any session", to_json(initial),
       R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,"company_info":null,"stats_visible":true,"always_on_top":false})"},
      {"every member filled, widest depth, negative rows", to_json(full),
       R"({"symbol":"AAPL","connected":true,"depth":18446744073709551615,"ibkr_rows":-3,"company_info":{"long_name":"Apple Inc","industry":"Technology","category":"Computers"},"stats_visible":false,"always_on_top":true})"},
      {"empty texts are strings, never null", to_json(empty_texts),
       R"({"symbol":"","connected":false,"depth":3,"ibkr_rows":0,"company_info":{"long_name":"","industry":"","category":""},"stats_visible":true,"always_on_top":false})"},
  });
}

TEST(ShellPayloads, ConnectionStatusRecord) {
  // ibkr_rows is a signed 32-bit field. Its minimum, -2147483648, prints whole. An unset symbol
  // prints null while an empty one prints "".
  check_all({
      {"connected", to_json(ConnectionStatusPayload{true, "MSFT", 20}),
       R"({"connected":true,"symbol":"MSFT","ibkr_rows":20})"},
      {"no symbol", to_json(ConnectionStatusPayload{false, std::nullopt, 10}),
       R"({"connected":false,"symbol":null,"ibkr_rows":10})"},
      {"negative rows keep the sign", to_json(ConnectionStatusPayload{false, "X", -5}),
       R"({"connected":false,"symbol":"X","ibkr_rows":-5})"},
      {"smallest rows", to_json(ConnectionStatusPayload{false, "", std::numeric_limits<std::int32_t>::min()}),
       R"({"connected":false,"symbol":"","ibkr_rows":-2147483648})"},
  });
}

TEST(ShellPayloads, TradeRecord) {
  // A whole price keeps ".0" so it reads back as a double. A NaN price becomes null, while the
  // int64 size at its minimum still prints as an integer.
  check_all({
      {"plain", to_json(TradeUpdatePayload{"14:30:05", 1.5, 100, "NSDQ"}),
       R"({"time":"14:30:05","price":1.5,"size":100,"exchange":"NSDQ"})"},
      {"whole price keeps its fraction", to_json(TradeUpdatePayload{"00:00:00", 100.0, -1, ""}),
       R"({"time":"00:00:00","price":100.0,"size":-1,"exchange":""})"},
      {"NaN price is null",
       to_json(TradeUpdatePayload{"23:59:59", QUIET_NAN, std::numeric_limits<std::int64_t>::min(), "ARCA"}),
       R"({"time":"23:59:59","price":null,"size":-9223372036854775808,"exchange":"ARCA"})"},
  });
}

TEST(ShellPayloads, StringEscaping) {
  check_all({
      {"quotes and backslash", to_json(CompanyInfoPayload{"Say \"hi\"", "a\\b", "/"}),
       R"({"long_name":"Say \"hi\"","industry":"a\\b","category":"/"})"},
      {"control characters", to_json(CompanyInfoPayload{"a\nb\tc", std::string("\x01\x1f", 2), "\r\b\f"}),
       R"({"long_name":"a\nb\tc","industry":"\u0001\u001F","category":"\r\b\f"})"},
      {"an embedded NUL is escaped, not cut", to_json(CompanyInfoPayload{std::string("a\0b", 3), "", ""}),
       R"({"long_name":"a\u0000b","industry":"","category":""})"},
      {"non-ASCII UTF-8 passes through", to_json(CompanyInfoPayload{"Société Générale", "Straße", "東京 €"}),
       R"({"long_name":"Société Générale","industry":"Straße","category":"東京 €"})"},
  });
}

TEST(ShellPayloads, DepthUpdateRecord) {
  DepthUpdatePayload empty;
  // Set to 1.0 to show that a whole double keeps its fraction here too.
  empty.pressure = 1.0;
  empty.update_count = 0;

  DepthUpdatePayload full;
  // Each level prints price, total_size, then exchanges as [name, size] pairs. total_size is
  // written as given (300, and -7 with no pairs), not summed from the pairs.
  full.bids = {book::AggregatedLevel{10.05, 300, {{"ARCA", 200}, {"", 100}}},
               book::AggregatedLevel{10.0, -7, {}}};
  full.asks = {book::AggregatedLevel{10.1, 5, {{"NSDQ", 5}}}};
  full.spread = 0.05;
  full.best_bid = 10.05;
  full.best_ask = 10.1;
  full.update_count = std::numeric_limits<std::uint64_t>::max();
  full.pressure = 0.1;
  full.pressure_z = -2.0;
  // The sign of negative zero survives into the text.
  full.cumulative_delta = -0.0;
  full.upticks = std::numeric_limits<std::uint32_t>::max();
  full.downticks = 3;
  // The shortest form of 1e22 is its exponent form, not twenty-three digits.
  full.total_volume = 1e22;
  full.vwap = 123.456;

  DepthUpdatePayload non_finite;
  // Non-finite values print as null everywhere: in levels, in optional prices and in plain
  // doubles. Every integer member still prints as a number.
  non_finite.asks = {book::AggregatedLevel{QUIET_NAN, 1, {{"X", 1}}},
                     book::AggregatedLevel{INF, 2, {{"Y", 2}}}};
  non_finite.spread = -INF;
  non_finite.best_bid = QUIET_NAN;
  non_finite.best_ask = INF;
  non_finite.pressure = INF;
  non_finite.pressure_z = QUIET_NAN;
  non_finite.cumulative_delta = QUIET_NAN;
  non_finite.total_volume = -INF;
  non_finite.vwap = QUIET_NAN;

  check_all({
      {"empty sides are [] and absent prices null", to_json(empty),
       R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0,"pressure":1.0,"pressure_z":null,"cumulative_delta":0.0,"upticks":0,"downticks":0,"total_volume":0.0,"vwap":0.0})"},
      {"levels, pairs and widths", to_json(full),
       R"({"bids":[{"price":10.05,"total_size":300,"exchanges":[["ARCA",200],["",100]]},{"price":10.0,"total_size":-7,"exchanges":[]}],"asks":[{"price":10.1,"total_size":5,"exchanges":[["NSDQ",5]]}],"spread":0.05,"best_bid":10.05,"best_ask":10.1,"update_count":18446744073709551615,"pressure":0.1,"pressure_z":-2.0,"cumulative_delta":-0.0,"upticks":4294967295,"downticks":3,"total_volume":1e22,"vwap":123.456})"},
      {"non-finite floats are null, integers never", to_json(non_finite),
       R"({"bids":[],"asks":[{"price":null,"total_size":1,"exchanges":[["X",1]]},{"price":null,"total_size":2,"exchanges":[["Y",2]]}],"spread":null,"best_bid":null,"best_ask":null,"update_count":0,"pressure":null,"pressure_z":null,"cumulative_delta":null,"upticks":0,"downticks":0,"total_volume":null,"vwap":null})"},
  });
}

// The shortest digits must still read back as the very same double.
TEST(ShellPayloads, FloatsReadBackExactly) {
  // Values where printing too few digits would change the double: sums carrying rounding error,
  // the smallest subnormal, the largest finite value and the smallest normal. The last literal is
  // 2^53 + 1, which rounds to 2^53 in the literal itself.
  const double values[] = {0.1 + 0.2,
                           10.04 - 10.05,
                           5e-324,
                           1.7976931348623157e308,
                           -123.456e-10,
                           1.0 / 3.0,
                           2.2250738585072014e-308,
                           9007199254740993.0};
  for (double v : values) {
    SCOPED_TRACE(v);
    const std::string json = to_json(TradeUpdatePayload{"t", v, 0, ""});
    rapidjson::Document d;
    // Full precision is required because rapidjson's default parse may miss by one unit in the
    // last place, which would fail the exact comparison.
    d.Parse<rapidjson::kParseFullPrecisionFlag>(json.c_str());
    ASSERT_FALSE(d.HasParseError()) << json;
    // IsDouble holds only if the text has a fraction or exponent, so a whole value such as 2^53
    // must not print as a bare integer.
    ASSERT_TRUE(d["price"].IsDouble()) << json;
    EXPECT_EQ(d["price"].GetDouble(), v) << json;
  }
}

TEST(ShellPayloads, EmitConnectionStatus) {
  auto host = testing::RecordingHost::create();
  EXPECT_TRUE(
      runtime::block_on(emit_connection_status(*host, ConnectionStatusPayload{true, "IBM", 15})).ok());
  // From here the host rejects emits. The failure comes back in the Status, and the host still
  // records the attempt, so both events appear in order.
  host->fail_emits(true);
  const Status failed =
      runtime::block_on(emit_connection_status(*host, ConnectionStatusPayload{false, std::nullopt, 15}));
  EXPECT_FALSE(failed.ok());
  const auto events = host->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "connection-status");
  EXPECT_EQ(events[0].json, R"({"connected":true,"symbol":"IBM","ibkr_rows":15})");
  EXPECT_EQ(events[1].name, "connection-status");
  EXPECT_EQ(events[1].json, R"({"connected":false,"symbol":null,"ibkr_rows":15})");
}

}  // namespace
}  // namespace vantrel::shell
