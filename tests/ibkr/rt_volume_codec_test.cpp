// Market-data request fields, what each market-data message gives and the RT Volume text, without a socket.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/codec/market_data_codec.hpp"
#include "proto/messages.hpp"

namespace vantrel::ibkr {
namespace {

using ::testing::ElementsAreArray;
using Fields = std::vector<std::string>;

// parse_rt_volume splits the text on ';' and needs at least five parts; the fourth is the total
// volume and the fifth the VWAP. Extra parts are ignored, leading parts may be empty, and blanks,
// empty values and hex make it fail.
TEST(IbkrRtVolumeCodec, ParseRtVolumeTexts) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::pair<double, double>> expected;  // total volume, VWAP
    // NaN never compares equal, so those rows check isnan and leave first unused.
    bool total_is_nan = false;
  };
  const Case cases[] = {
      {"six parts", "10.5;100;9;678;10.47;true", std::pair{678.0, 10.47}},
      {"five parts, empty leading ones", ";;;100;20.5", std::pair{100.0, 20.5}},
      {"more parts than six", "1;2;3;4;5;6;7;8", std::pair{4.0, 5.0}},
      {"exponent and sign", "1;2;3;+1e3;-2.5E-1", std::pair{1000.0, -0.25}},
      {"empty last part after the fifth", "1;2;3;4;5;", std::pair{4.0, 5.0}},
      {"four parts", "10.5;100;9;678", std::nullopt},
      {"five empty parts", ";;;;", std::nullopt},
      {"blank before the total", "1;2;3; 678;10", std::nullopt},
      {"blank after the VWAP", "1;2;3;678;10 ", std::nullopt},
      {"VWAP no number", "1;2;3;678;abc", std::nullopt},
      {"empty VWAP", "1;2;3;678;", std::nullopt},
      {"hex is no number", "1;2;3;0x10;1", std::nullopt},
      {"empty text", "", std::nullopt},
      {"infinity", "1;2;3;inf;Infinity", std::pair{HUGE_VAL, HUGE_VAL}},
      {"nan total", "1;2;3;nan;10", std::pair{0.0, 10.0}, true},
      {"NaN total", "1;2;3;NaN;10", std::pair{0.0, 10.0}, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto ev = parse_rt_volume(tc.text);
    ASSERT_EQ(ev.has_value(), tc.expected.has_value());
    if (!ev) continue;
    if (tc.total_is_nan) {
      EXPECT_TRUE(std::isnan(ev->total_volume));
    } else {
      EXPECT_EQ(ev->total_volume, tc.expected->first);
    }
    // Compared exactly; the infinity row holds because an inf parse equals HUGE_VAL.
    EXPECT_EQ(ev->vwap, tc.expected->second);
  }
}

TEST(IbkrRtVolumeCodec, RequestFieldsByServerVersion) {
  // The request for version 114 and above: "11" and "9000" follow the kind, "233" is the generic
  // tick list, and the two "0"s after it agree with the two false flags passed in.
  const Fields at114 = {"1",     "11", "9000", "0", "AAPL", "STK", "",    "0", "",  "",
                        "SMART", "",   "USD",  "",  "",     "0",   "233", "0", "0", ""};
  Fields at113 = at114;
  at113.erase(at113.begin() + 18);  // no regulatory snapshot
  struct Case {
    const char* name;
    int sv;
    Fields expected;
  };
  // 187 matches 114, so the layout does not change above 114.
  const Case cases[] = {{"113", 113, at113}, {"114", 114, at114}, {"187", 187, at114}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_THAT(
        encode_request_market_data(tc.sv, 9000, stock_contract("AAPL"), RT_VOLUME_GENERIC_TICKS, false, false)
            .fields(),
        ElementsAreArray(tc.expected));
  }
}

// decode_rt_volume_item gives one of three results: an event, a skip, or an Error. Only string
// tick type 48 with usable text becomes an event; other messages the codec knows are skipped, even
// unusable RT Volume text; cut or badly typed fields are errors; a kind with no decoder, even an
// empty message, is not_implemented.
TEST(IbkrRtVolumeCodec, ItemsOfEachMessage) {
  using gateway_proto::from_fields;
  struct Case {
    const char* name;
    int sv;
    FieldWriter message;
    ForwardItem<VolumeEvent> expected;
  };
  const Case cases[] = {
      {"RT Volume string tick", 187, gateway_proto::tick_string(9000, 48, "1;2;3;4;5;false"), VolumeEvent{4, 5}},
      {"RT Volume text of four parts", 187, gateway_proto::tick_string(9000, 48, "1;2;3;4"), ForwardSkip{}},
      {"string tick of another type", 187, gateway_proto::tick_string(9000, 45, "1;2;3;4;5"), ForwardSkip{}},
      {"price tick", 187, gateway_proto::tick_price(9000, 4, 10.5, 100, 2), ForwardSkip{}},
      {"size tick", 187, gateway_proto::tick_size(9000, 8, 12345), ForwardSkip{}},
      {"generic tick", 187, from_fields({"45", "6", "9000", "49", "0"}), ForwardSkip{}},
      {"snapshot end", 187, from_fields({"57", "1", "9000"}), ForwardSkip{}},
      {"error message, any code", 187, gateway_proto::error_message(187, 9000, 354, "not subscribed"),
       ForwardSkip{}},
      {"error message at 194", 194, gateway_proto::error_message(194, 9000, 10167, "delayed"), ForwardSkip{}},
      {"error message without code", 187, from_fields({"4", "2", "9000"}),
       Error::simple("expected int and found end of message")},
      {"kind without a decoder", 187, gateway_proto::market_depth(9000, 0, 0, 0, 1, 1),
       Error::not_implemented()},
      {"string tick without its value", 187, from_fields({"46", "6", "9000", "48"}),
       Error::simple("expected string and found end of message")},
      {"tick type no integer", 187, from_fields({"46", "6", "9000", "RT", "x"}),
       Error::parse(4, "RT", "invalid digit found in string")},
      {"price no number", 187, from_fields({"1", "6", "9000", "4", "p", "1", "0"}),
       Error::parse(5, "p", "invalid float literal")},
      {"size tick cut before its size", 187, from_fields({"2", "6", "9000", "8"}),
       Error::simple("expected double and found end of message")},
      {"price tick without its attribute mask", 187, from_fields({"1", "6", "9000", "4", "1", "1"}),
       Error::simple("expected int and found end of message")},
      {"empty message", 187, from_fields({}), Error::not_implemented()},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FieldReader m(tc.message.fields(), tc.sv);
    const auto item = decode_rt_volume_item(m);
    // The variant index is checked first, and on a mismatch the message prints the actual error so
    // a wrong result is easy to read.
    ASSERT_EQ(item.index(), tc.expected.index())
        << (std::holds_alternative<Error>(item) ? std::get<Error>(item).display()
                                                : std::string("not an error"));
    if (const auto* e = std::get_if<Error>(&item)) {
      EXPECT_EQ(e->display(), std::get<Error>(tc.expected).display());
    } else {
      // The whole variant is compared, so an event's two values must match as well.
      EXPECT_TRUE(item == tc.expected);
    }
  }
}

}  // namespace
}  // namespace vantrel::ibkr
