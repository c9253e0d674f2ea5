// Market-depth request, cancel and item decoding, and the size conversion, without a socket.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/codec/depth_codec.hpp"
#include "proto/messages.hpp"

namespace vantrel::ibkr {
namespace {

using ::testing::ElementsAreArray;
using Fields = std::vector<std::string>;
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();

// Comparing neighbouring rows shows what each version changes. From 149 an empty primary-exchange
// field follows "SMART". With smart set at 146 and later, a "1" follows the row count. 145 keeps
// one trailing empty field, and 69 ends at the row count. At 67 the contract id "0" after 9000 and
// one empty field before the rows are gone. Rows such as -3 pass through unchanged.
TEST(IbkrMarketDepthCodec, RequestFieldsByServerVersion) {
  Contract with_primary = stock_contract("AAPL");
  with_primary.primary_exchange = "NASDAQ";
  struct Case {
    const char* name;
    int sv;
    Contract contract;
    std::int32_t rows;
    bool smart;
    Fields expected;
  };
  const Case cases[] = {
      {"146: SMART depth, no primary exchange",
       146,
       stock_contract("AAPL"),
       10,
       true,
       {"10", "5", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "", "", "10", "1", ""}},
      {"149: primary exchange field",
       149,
       stock_contract("AAPL"),
       10,
       true,
       {"10", "5", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "10", "1", ""}},
      {"187: rows unchanged",
       187,
       stock_contract("AAPL"),
       25,
       true,
       {"10", "5", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "25", "1", ""}},
      {"194 with a primary exchange",
       194,
       with_primary,
       10,
       true,
       {"10", "5", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "NASDAQ", "USD", "", "", "10", "1",
        ""}},
      {"rows 0 and negative are sent as they are",
       187,
       stock_contract("AAPL"),
       -3,
       true,
       {"10", "5", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "-3", "1", ""}},
      {"145 without SMART depth",
       145,
       stock_contract("AAPL"),
       10,
       false,
       {"10", "5", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "", "", "10", ""}},
      {"69: no depth options",
       69,
       stock_contract("AAPL"),
       10,
       false,
       {"10", "5", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "", "", "10"}},
      {"67: no contract id, no trading class",
       67,
       stock_contract("AAPL"),
       10,
       false,
       {"10", "5", "9000", "AAPL", "STK", "", "0", "", "", "SMART", "USD", "", "10"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // 9000 is the request id. The encoder returns a Result because the server version may be too
    // old for the options asked.
    auto m = encode_request_market_depth(tc.sv, 9000, tc.contract, tc.rows, tc.smart);
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_THAT(m->fields(), ElementsAreArray(tc.expected));
  }
}

// Each option needs a minimum version, and the first failing check wins. With SMART depth at 145
// and a primary exchange both failing, the SMART error is the one reported.
TEST(IbkrMarketDepthCodec, ServerVersionChecksInOrder) {
  Contract with_primary = stock_contract("AAPL");
  with_primary.primary_exchange = "NASDAQ";
  struct Case {
    const char* name;
    int sv;
    Contract contract;
    bool smart;
    std::string error;
  };
  const Case cases[] = {
      {"SMART depth at 145", 145, stock_contract("AAPL"), true,
       "server version 146 required, got 145: SMART depth"},
      {"both fail: SMART depth first", 145, with_primary, true,
       "server version 146 required, got 145: SMART depth"},
      {"primary exchange at 148", 148, with_primary, true,
       "server version 149 required, got 148: market depth primary exchange"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto m = encode_request_market_depth(tc.sv, 9000, tc.contract, 10, tc.smart);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().display(), tc.error);
    EXPECT_EQ(m.error().kind(), Error::Kind::ServerVersion);
    // check_request_market_depth runs the same version checks without building the message and
    // must give the same text.
    auto check = check_request_market_depth(tc.sv, tc.contract, tc.smart);
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.error().display(), tc.error);
  }
}

TEST(IbkrMarketDepthCodec, CancelFieldsByServerVersion) {
  // From 146 the cancel ends with the flag as "0" or "1"; at 145 it ends at the request id.
  EXPECT_THAT(encode_cancel_market_depth(145, 9001, false).fields(),
              ElementsAreArray(Fields{"11", "1", "9001"}));
  EXPECT_THAT(encode_cancel_market_depth(146, 9001, false).fields(),
              ElementsAreArray(Fields{"11", "1", "9001", "0"}));
  EXPECT_THAT(encode_cancel_market_depth(187, 9001, true).fields(),
              ElementsAreArray(Fields{"11", "1", "9001", "1"}));
}

// size_from_double truncates toward zero, so -0.5 gives 0 and -1.5 gives -1. It also saturates:
// NaN reads 0, and values at or past ±2^63, including ±1e19 and the infinities, clamp to the int64
// limits. 2^63 clamps because it is one past INT64_MAX, while the largest double below it converts
// exactly.
TEST(IbkrMarketDepthCodec, SizeConversion) {
  struct Case {
    const char* name;
    double x;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"99.9", 99.9, 99},
      {"-0.5", -0.5, 0},
      {"-1.5 toward zero", -1.5, -1},
      {"-0.0", -0.0, 0},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), 0},
      {"1e19", 1e19, I64_MAX},
      {"-1e19", -1e19, I64_MIN},
      {"+inf", std::numeric_limits<double>::infinity(), I64_MAX},
      {"-inf", -std::numeric_limits<double>::infinity(), I64_MIN},
      {"2^63", 9223372036854775808.0, I64_MAX},
      {"-2^63", -9223372036854775808.0, I64_MIN},
      {"largest double below 2^63", 9223372036854774784.0, 9223372036854774784},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(size_from_double(tc.x), tc.expected);
  }
}

// Builds the expected event in the order of DepthEvent's members.
DepthEvent row(std::string mm, double price, std::int64_t size, std::int32_t position, Side side,
               DepthOperation op) {
  return DepthEvent{std::move(mm), price, size, position, side, op};
}

TEST(IbkrMarketDepthCodec, ItemsOfEachMessage) {
  using gateway_proto::error_message;
  using gateway_proto::from_fields;
  using gateway_proto::market_depth;
  using gateway_proto::market_depth_l2;
  using Op = DepthOperation;
  struct Case {
    const char* name;
    int sv;
    FieldWriter message;
    ForwardItem<DepthEvent> expected;
  };
  // The rows show these mappings. Side 1 is bid and the other values shown (0, 5, -1) are ask.
  // Operation 0 inserts, 2 deletes, and 1, 7 and -1 update. Parse errors number fields from 1, so
  // the position "x" is field 4 and the price "abc" is field 7. Codes 2169, 2180 and 2199 become
  // text-only notices, while 354 and 2200 become gateway errors. At 187 an L2 row without its
  // trailing SMART-depth flag fails, but at 145 none is read.
  const Case cases[] = {
      {"level one bid insert", 187, market_depth(9000, 3, 0, 1, 10.5, 200),
       row("", 10.5, 200, 3, Side::Bid, Op::Insert)},
      {"L2 ask delete keeps the maker", 187, market_depth_l2(187, 9000, 0, "NSDQ", 2, 0, 10.25, 100),
       row("NSDQ", 10.25, 100, 0, Side::Ask, Op::Delete)},
      {"operation 1 is update", 187, market_depth(9000, 1, 1, 1, 1, 1),
       row("", 1, 1, 1, Side::Bid, Op::Update)},
      {"operation 7 is update, side 5 is ask", 187, market_depth(9000, 1, 7, 5, 1, 1),
       row("", 1, 1, 1, Side::Ask, Op::Update)},
      {"negative operation and side", 187, market_depth(9000, 1, -1, -1, 1, 1),
       row("", 1, 1, 1, Side::Ask, Op::Update)},
      {"fractional size truncates", 187, market_depth(9000, 0, 0, 1, 1, 99.9),
       row("", 1, 99, 0, Side::Bid, Op::Insert)},
      {"size -0.5 is 0", 187, market_depth(9000, 0, 0, 1, 1, -0.5), row("", 1, 0, 0, Side::Bid, Op::Insert)},
      {"size nan is 0", 187, from_fields({"12", "1", "9000", "0", "0", "1", "1", "nan"}),
       row("", 1, 0, 0, Side::Bid, Op::Insert)},
      {"size 1e19 saturates", 187, from_fields({"12", "1", "9000", "0", "0", "1", "1", "1e19"}),
       row("", 1, I64_MAX, 0, Side::Bid, Op::Insert)},
      {"size -1e19 saturates", 187, from_fields({"12", "1", "9000", "0", "0", "1", "1", "-1e19"}),
       row("", 1, I64_MIN, 0, Side::Bid, Op::Insert)},
      {"empty price and size read 0", 187,
       from_fields({"13", "1", "9000", "4", "ARCA", "0", "1", "", "", "1"}),
       row("ARCA", 0, 0, 4, Side::Bid, Op::Insert)},
      {"L2 at 145 has no SMART-depth flag", 145, market_depth_l2(145, 9000, 2, "IEX", 0, 0, 5, 7),
       row("IEX", 5, 7, 2, Side::Ask, Op::Insert)},
      {"L2 at 187 without its SMART-depth flag", 187,
       from_fields({"13", "1", "9000", "4", "ARCA", "0", "1", "1", "1"}),
       Error::simple("expected bool and found end of message")},
      {"position no integer", 187, from_fields({"12", "1", "9000", "x", "0", "1", "1", "1"}),
       Error::parse(4, "x", "invalid digit found in string")},
      {"price no number", 187, from_fields({"12", "1", "9000", "0", "0", "1", "abc", "1"}),
       Error::parse(7, "abc", "invalid float literal")},
      {"cut before the size", 187, from_fields({"12", "1", "9000", "0", "0", "1", "1"}),
       Error::simple("expected double and found end of message")},
      {"notice 2180", 187, error_message(187, 9000, 2180, "Depth notice text"),
       ForwardNotice{"Depth notice text"}},
      {"notice 2199 at 194", 194, error_message(194, 9000, 2199, "edge"), ForwardNotice{"edge"}},
      {"error 2200", 187, error_message(187, 9000, 2200, "past the notices"),
       Error::gateway(2200, "past the notices")},
      {"error 354", 187, error_message(187, 9000, 354, "Requested market data is not subscribed"),
       Error::gateway(354, "Requested market data is not subscribed")},
      {"error 2169 is a notice here too", 187, error_message(187, 9000, 2169, "n"), ForwardNotice{"n"}},
      {"error message without code", 187, from_fields({"4", "2", "9000"}),
       Error::simple("expected int and found end of message")},
      {"other kind is skipped", 187, gateway_proto::tick_string(9000, 48, "1;2;3;4;5"), ForwardSkip{}},
      {"empty message is skipped", 187, from_fields({}), ForwardSkip{}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The reader is given the server version because the L2 layout depends on it.
    FieldReader m(tc.message.fields(), tc.sv);
    const auto item = decode_depth_item(m);
    // The alternative is checked first, so a wrong kind of item fails plainly before any values
    // are compared.
    EXPECT_EQ(item.index(), tc.expected.index());
    if (auto* e = std::get_if<Error>(&item); e && std::holds_alternative<Error>(tc.expected)) {
      // Two errors count as matching here when their display texts are equal.
      EXPECT_EQ(e->display(), std::get<Error>(tc.expected).display());
    } else {
      // The other alternatives are compared with the variant's own equality.
      EXPECT_TRUE(item == tc.expected);
    }
  }
}

}  // namespace
}  // namespace vantrel::ibkr
