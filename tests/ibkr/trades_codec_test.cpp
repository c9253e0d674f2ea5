// Tick-by-tick request, cancel and trade decoding, and the UTC time of day, without a socket.
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/codec/trades_codec.hpp"
#include "proto/messages.hpp"

namespace vantrel::ibkr {
namespace {

using ::testing::ElementsAreArray;
using Fields = std::vector<std::string>;

// The fifteen common fields end with the tick type. From server version 140 the tick count and the
// ignore-size flag follow as digits, even when both are zero, as the 140 and 187 cases show. Below
// 140 neither is sent.
TEST(IbkrTradesCodec, RequestFieldsByServerVersion) {
  const Fields common = {"97", "9000",  "0", "AAPL", "STK", "", "0",      "",
                         "",   "SMART", "",  "USD",  "",    "", "AllLast"};
  // Builds an expected request by appending the version-dependent tail to the common fields.
  auto with = [&](std::initializer_list<std::string> tail) {
    Fields f = common;
    f.insert(f.end(), tail);
    return f;
  };
  struct Case {
    const char* name;
    int sv;
    std::int32_t ticks;
    bool ignore_size;
    Fields expected;
  };
  const Case cases[] = {
      {"137", 137, 0, false, common},
      {"139", 139, 0, false, common},
      {"140", 140, 0, false, with({"0", "0"})},
      {"187", 187, 0, false, with({"0", "0"})},
      {"140 with ticks and ignore size", 140, 5, true, with({"5", "1"})},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto m = encode_request_tick_by_tick(tc.sv, 9000, stock_contract("AAPL"), TRADE_TICK_TYPE, tc.ticks,
                                         tc.ignore_size);
    ASSERT_TRUE(m.ok()) << m.error().display();
    EXPECT_THAT(m->fields(), ElementsAreArray(tc.expected));
  }
}

// The version checks run in order. Below 137 the request fails before the tick count is looked at.
// At 137 to 139, a nonzero tick count or a set ignore-size flag fails, while zeros pass, as the
// 139 case above shows.
TEST(IbkrTradesCodec, ServerVersionChecks) {
  struct Case {
    const char* name;
    int sv;
    std::int32_t ticks;
    bool ignore_size;
    std::string error;
  };
  const Case cases[] = {
      {"136", 136, 0, false, "server version 137 required, got 136: tick-by-tick data"},
      {"136 with ticks: the first check wins", 136, 3, false,
       "server version 137 required, got 136: tick-by-tick data"},
      {"139 with ticks", 139, 3, false,
       "server version 140 required, got 139: tick-by-tick ignore size parameter"},
      {"139 with ignore size", 139, 0, true,
       "server version 140 required, got 139: tick-by-tick ignore size parameter"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto m = encode_request_tick_by_tick(tc.sv, 9000, stock_contract("AAPL"), TRADE_TICK_TYPE, tc.ticks,
                                         tc.ignore_size);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().display(), tc.error);
  }
}

// Cancel carries message 98 and then only the request id.
TEST(IbkrTradesCodec, CancelFields) {
  EXPECT_THAT(encode_cancel_tick_by_tick(9002).fields(), ElementsAreArray(Fields{"98", "9002"}));
}

// The time of day is the floored remainder of the seconds by 86400, so negative inputs count back
// from midnight: -5 leaves 86395 s, 23:59:55. The extremes must not overflow: int64 max leaves
// 55807 s, 15:30:07, and int64 min leaves 86400 - 55808 = 30592 s, 08:29:52.
TEST(IbkrTradesCodec, UtcTimeOfDay) {
  struct Case {
    const char* name;
    std::int64_t seconds;
    const char* expected;
  };
  const Case cases[] = {
      {"epoch", 0, "00:00:00"},
      {"01:02:05", 3725, "01:02:05"},
      {"a second before midnight", 86399, "23:59:59"},
      {"whole days", 86400 * 20512, "00:00:00"},
      {"a trade in 2026", 1772460309, "14:05:09"},
      {"-5", -5, "23:59:55"},
      {"-1 day", -86400, "00:00:00"},
      {"-1 day -1 s", -86401, "23:59:59"},
      {"int64 max", std::numeric_limits<std::int64_t>::max(), "15:30:07"},
      {"int64 min", std::numeric_limits<std::int64_t>::min(), "08:29:52"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(utc_time_of_day(tc.seconds), tc.expected);
  }
}

// decode_trade_item turns one message into an event, an Error, or ForwardSkip for other kinds.
// Tick types 1 and 2 are trades. A size drops its fraction (100.7 gives 100); a NaN or empty size
// and an empty price read 0. Error messages come back as gateway errors in either layout.
TEST(IbkrTradesCodec, ItemsOfEachMessage) {
  using gateway_proto::from_fields;
  using gateway_proto::tick_by_tick_trade;
  // A tick type 2 trade with fixed mask, exchange and conditions; only time, price and size vary.
  auto trade = [](std::int64_t time, double price, double size) {
    return tick_by_tick_trade(9000, 2, time, price, size, 3, "ARCA", "T I");
  };
  struct Case {
    const char* name;
    int sv;
    FieldWriter message;
    ForwardItem<TradeEvent> expected;
  };
  const Case cases[] = {
      {"AllLast trade", 187, trade(3725, 10.5, 100), TradeEvent{"01:02:05", "ARCA", 10.5, 100}},
      {"Last trade (tick type 1)", 187, tick_by_tick_trade(9000, 1, 86399, 1.25, 7, 0, "NSDQ", ""),
       TradeEvent{"23:59:59", "NSDQ", 1.25, 7}},
      {"negative time", 187, trade(-5, 1, 1), TradeEvent{"23:59:55", "ARCA", 1, 1}},
      {"size 100.7", 187, trade(0, 1, 100.7), TradeEvent{"00:00:00", "ARCA", 1, 100}},
      {"size nan", 187, from_fields({"99", "9000", "2", "0", "1", "nan", "0", "ARCA", ""}),
       TradeEvent{"00:00:00", "ARCA", 1, 0}},
      {"empty price and size", 187, from_fields({"99", "9000", "2", "60", "", "", "0", "X", ""}),
       TradeEvent{"00:01:00", "X", 0, 0}},
      {"latest time in range", 187, trade(TRADE_TIME_MAX, 1, 1), TradeEvent{"23:59:59", "ARCA", 1, 1}},
      {"earliest time in range", 187, trade(TRADE_TIME_MIN, 1, 1), TradeEvent{"00:00:00", "ARCA", 1, 1}},
      {"time past year 9999", 187, trade(TRADE_TIME_MAX + 1, 1, 1),
       Error::simple("timestamp out of range: 253402300800")},
      {"time before year 1", 187, trade(TRADE_TIME_MIN - 1, 1, 1),
       Error::simple("timestamp out of range: -62135596801")},
      {"tick type 3", 187, tick_by_tick_trade(9000, 3, 0, 1, 1, 0, "X", ""),
       Error::simple("Unexpected tick_type: 3")},
      {"empty time", 187, from_fields({"99", "9000", "2", "", "1", "1", "0", "X", ""}),
       Error::simple("expected timestamp and found empty string")},
      {"missing time", 187, from_fields({"99", "9000", "2"}),
       Error::simple("expected datetime and found end of message")},
      {"time no integer", 187, from_fields({"99", "9000", "2", "12:00", "1", "1", "0", "X", ""}),
       Error::parse(4, "12:00", "invalid digit found in string")},
      {"mask no integer", 187, from_fields({"99", "9000", "2", "0", "1", "1", "m", "X", ""}),
       Error::parse(7, "m", "invalid digit found in string")},
      {"special conditions missing", 187, from_fields({"99", "9000", "2", "0", "1", "1", "0", "X"}),
       Error::simple("expected string and found end of message")},
      {"error 2180 is an error here", 187, gateway_proto::error_message(187, 9000, 2180, "partial"),
       Error::gateway(2180, "partial")},
      {"error 354 at 194", 194, gateway_proto::error_message(194, 9000, 354, "no data"),
       Error::gateway(354, "no data")},
      {"other kind is skipped", 187, gateway_proto::market_depth(9000, 0, 0, 0, 1, 1), ForwardSkip{}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The server version picks the error-message layout, which the 194 case needs.
    FieldReader m(tc.message.fields(), tc.sv);
    const auto item = decode_trade_item(m);
    // Comparing the alternative first makes a wrong kind print the decoded error's text, not just
    // a variant mismatch.
    ASSERT_EQ(item.index(), tc.expected.index())
        << (std::holds_alternative<Error>(item) ? std::get<Error>(item).display()
                                                : std::string("not an error"));
    // Errors compare by display text, which includes the one-based parse position: the time at
    // field index 3 reports 4.
    if (const auto* e = std::get_if<Error>(&item)) {
      EXPECT_EQ(e->display(), std::get<Error>(tc.expected).display());
    } else {
      EXPECT_TRUE(item == tc.expected);
    }
  }
}

}  // namespace
}  // namespace vantrel::ibkr
