// The gateway-side builders and decoders, checked against the client's own readers.
#include <gtest/gtest.h>

#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "ibkr/router.hpp"
#include "proto/client_requests.hpp"
#include "proto/handshake.hpp"
#include "proto/messages.hpp"

namespace vantrel::gateway_proto {
namespace {

using namespace std::string_literals;
using Fields = std::vector<std::string>;

// Frames the message and reads it back the way the client does.
ibkr::FieldReader received(const FieldWriter& m, int sv) {
  // A fresh FrameReader per call, so every message is read as the only frame in its stream.
  ibkr::FrameReader reader;
  reader.feed(m.frame());
  auto body = reader.next();
  EXPECT_TRUE(body.ok() && body->has_value());
  // split_body turns the NUL-separated body into fields, and FieldReader reads them at the given
  // server version.
  return ibkr::FieldReader(ibkr::split_body(**body), sv);
}

// The request id the client's reader routes the framed message by.
std::optional<std::int32_t> routed_request_id(const FieldWriter& m, int sv) {
  ibkr::FrameReader reader;
  reader.feed(m.frame());
  auto body = reader.next();
  EXPECT_TRUE(body.ok() && body->has_value());
  if (!body.ok() || !body->has_value()) return std::nullopt;
  // body_routing works on the raw body, without a FieldReader, the path the client uses to find a
  // request id.
  return ibkr::body_routing(**body, sv).request_id;
}

// Returns f.size() when the value is absent, so callers compare against size() to test presence.
std::size_t index_of(const Fields& f, const std::string& value) {
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i] == value) return i;
  return f.size();
}

TEST(IbkrWireGatewayProto, SetupMessages) {
  // The time text is compared literally, so the builder has to produce exactly this string.
  EXPECT_EQ(handshake_reply(187).fields(), (Fields{"187", "20260302 14:05:09 UTC"}));
  EXPECT_EQ(next_valid_id(1).fields(), (Fields{"9", "1", "1"}));
  EXPECT_EQ(managed_accounts("DU1234567").fields(), (Fields{"15", "1", "DU1234567"}));
}

TEST(IbkrWireGatewayProto, ErrorMessageRoundTripsAtBothLayouts) {
  struct Case {
    const char* name;
    int sv;
    std::optional<std::int64_t> time;
  };
  const Case cases[] = {{"old", 187, std::nullopt},
                        {"last old", 193, std::nullopt},
                        {"new with time", 194, 1772460309000LL},
                        {"new without time", 200, std::nullopt}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Request 9000 and error code 200. At 187 and 193 the layout has an extra field before the id,
    // and at 194 and above the id comes second (see the routing test).
    const auto sent = error_message(tc.sv, 9000, 200, "No security definition", tc.time);
    auto m = received(sent, tc.sv);
    // The id has to be found by raw routing at both layouts, not only by the decoder.
    EXPECT_EQ(routed_request_id(sent, tc.sv), 9000);
    auto e = ibkr::decode_error_message(m);
    ASSERT_TRUE(e.ok()) << e.error().display();
    // The time comes back only when one was sent, and nullopt stays nullopt at every layout.
    EXPECT_EQ(*e, (ibkr::ErrorMessage{9000, 200, "No security definition", tc.time}));
  }
}

TEST(IbkrWireGatewayProto, ContractDataGates) {
  // A default record with sec type FUND and one ineligibility reason. At 187 this adds 17 fund
  // fields plus 2 per reason to the stock's 44.
  ContractDataRecord fund;
  fund.sec_type = "FUND";
  fund.ineligibility_reasons = {{"1", "not allowed"}};
  // The default record, which the field-by-field test below shows to be the AAPL stock.
  const ContractDataRecord stock;
  struct Case {
    const char* name;
    int sv;
    int record_version;
    const ContractDataRecord* record;
    std::size_t request_id_at;  // size() when absent
    std::size_t long_name_at;   // size() when absent
    bool has_md_multiplier, has_decimal_163, has_size_fields;
    std::size_t size;
  };
  // Sizes counted from the field table: 44 fields for a stock at 187, fund fields add 17, each reason 2.
  const Case cases[] = {
      {"sv 100, record 8", 100, 8, &stock, 2, 20, false, false, false, 34},
      {"sv 150, record 8", 150, 8, &stock, 2, 21, true, false, false, 40},
      {"sv 150, record 4 has no names", 150, 4, &stock, 2, 0, true, false, false, 26},
      {"sv 150, record 2 has no request id", 150, 2, &stock, 0, 0, true, false, false, 24},
      {"sv 163, record 8", 163, 8, &stock, 2, 21, true, true, false, 42},
      {"sv 164: no record version", 164, 8, &stock, 1, 19, false, false, true, 42},
      {"sv 182 adds last trade date", 182, 8, &stock, 1, 20, false, false, true, 43},
      {"sv 186 adds ineligibility count", 186, 8, &stock, 1, 20, false, false, true, 44},
      {"sv 187 stock", 187, 8, &stock, 1, 20, false, false, true, 44},
      {"sv 178 fund has no fund fields", 178, 8, &fund, 1, 19, false, false, true, 42},
      {"sv 187 fund", 187, 8, &fund, 1, 20, false, false, true, 44 + 17 + 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Fields f = contract_data(tc.sv, 9000, *tc.record, tc.record_version).fields();
    EXPECT_EQ(f.size(), tc.size);
    EXPECT_EQ(f[0], "10");
    // Index 0 always holds the message id "10", so 0 is used in the cases to mean the request id
    // is absent.
    if (tc.request_id_at) {
      EXPECT_EQ(f[tc.request_id_at], "9000");
      // from_fields rebuilds a writer from the field list so that the framed copy can be routed
      // like a received message.
      EXPECT_EQ(routed_request_id(from_fields(f), tc.sv), 9000);
    } else {
      // With no id field, "9000" must appear nowhere in the message.
      EXPECT_EQ(index_of(f, "9000"), f.size());
    }
    if (tc.long_name_at) {
      EXPECT_EQ(f[tc.long_name_at], "APPLE INC");
      // In the 187 layout, "NASDAQ" and an empty field lie between the long name and the industry
      // and category fields.
      EXPECT_EQ(f[tc.long_name_at + 3], "Technology");
      EXPECT_EQ(f[tc.long_name_at + 4], "Computers");
    } else {
      EXPECT_EQ(index_of(f, "APPLE INC"), f.size());
    }
    // "0.0001" is present from version 163 on through the decimal field, and in the later layouts
    // through the size fields.
    EXPECT_EQ(index_of(f, "0.0001") != f.size(), tc.has_decimal_163 || tc.has_size_fields);
    // "100" appears only where the size fields are written.
    EXPECT_EQ(index_of(f, "100") != f.size(), tc.has_size_fields);  // suggested size increment
    // The market-data size multiplier (1) directly follows the minimum tick.
    const std::size_t tick = index_of(f, "0.01");
    // If "0.01" were missing, index_of would return size() and this assert would stop the case
    // before it reads out of range.
    ASSERT_LT(tick + 1, f.size());
    // At 187 the field after the tick is empty, so "1" there marks the multiplier only at versions
    // that write it.
    EXPECT_EQ(f[tick + 1] == "1", tc.has_md_multiplier);
  }
}

TEST(IbkrWireGatewayProto, ContractDataAt187FieldByField) {
  const Fields f = contract_data(187, 9000, ContractDataRecord{}).fields();
  // The whole list is compared at once, so a field that is added, dropped or moved shows up as a
  // mismatch.
  const Fields expected = {"10",
                           "9000",
                           "AAPL",
                           "STK",
                           "",
                           "",
                           "0",
                           "",
                           "SMART",
                           "USD",
                           "AAPL",
                           "NMS",
                           "NMS",
                           "265598",
                           "0.01",
                           "",
                           "ACTIVETIM,AD,ADJUST,ALERT,ALGO,LMT,MKT,STP",
                           "SMART,AMEX,NYSE,ARCA,BATS,ISLAND",
                           "1",
                           "0",
                           "APPLE INC",
                           "NASDAQ",
                           "",
                           "Technology",
                           "Computers",
                           "Computers",
                           "US/Eastern",
                           "20260302:0400-20260302:2000",
                           "20260302:0930-20260302:1600",
                           "",
                           "0",
                           "1",
                           "ISIN",
                           "US0378331005",
                           "1",
                           "",
                           "",
                           "26,26,26",
                           "",
                           "COMMON",
                           "0.0001",
                           "0.0001",
                           "100",
                           "0"};
  EXPECT_EQ(f, expected);
}

TEST(IbkrWireGatewayProto, DepthAndTicksReadBack) {
  {
    const auto sent = market_depth_l2(187, 9001, 3, "NSDQ", 2, 0, 10.5, 200);
    // At 187 the trailing "1" is the SMART flag, which is why the reader sees 10 fields.
    EXPECT_EQ(received(sent, 187).fields(), (Fields{"13", "1", "9001", "3", "NSDQ", "2", "0", "10.5", "200", "1"}));
    EXPECT_EQ(routed_request_id(sent, 187), 9001);
  }
  EXPECT_EQ(market_depth_l2(145, 9001, 0, "ARCA", 0, 1, 1, 1).fields().size(),
            9u);  // no SMART flag below 146
  // Plain market depth has no exchange field and no SMART flag, so it has 8 fields.
  EXPECT_EQ(market_depth(9001, 3, 0, 1, 10.5, 200).fields(),
            (Fields{"12", "1", "9001", "3", "0", "1", "10.5", "200"}));
  {
    const auto sent = tick_by_tick_trade(9002, 2, 3725, 187.25, 100, 0, "ISLAND", "");
    EXPECT_EQ(received(sent, 187).fields(), (Fields{"99", "9002", "2", "3725", "187.25", "100", "0", "ISLAND", ""}));
    EXPECT_EQ(routed_request_id(sent, 187), 9002);
  }
  // Price, size, time, total volume and the last value are joined with ';' and end in "false".
  const std::string rtv = rt_volume_text(187.25, 100, 1772460309000LL, 12345678, 186.97);
  EXPECT_EQ(rtv, "187.25;100;1772460309000;12345678;186.97;false");
  // The whole semicolon text travels as a single field, and its ';' never splits it.
  EXPECT_EQ(tick_string(9003, 48, rtv).fields(), (Fields{"46", "6", "9003", "48", rtv}));
  EXPECT_EQ(tick_price(9003, 4, 187.25, 100).fields(), (Fields{"1", "6", "9003", "4", "187.25", "100", "0"}));
  EXPECT_EQ(tick_size(9003, 8, 5000).fields(), (Fields{"2", "6", "9003", "8", "5000"}));
  EXPECT_EQ(contract_data_end(9000).fields(), (Fields{"52", "1", "9000"}));
}

TEST(IbkrWireGatewayProto, FaultHelpers) {
  const auto m = next_valid_id(1);
  // with_field replaces field 2, the value, and keeps the other fields.
  EXPECT_EQ(with_field(m, 2, "x").fields(), (Fields{"9", "1", "x"}));
  EXPECT_EQ(truncated(m, 1).fields(), (Fields{"9"}));
  // Asking for more fields than the message has returns it unchanged.
  EXPECT_EQ(truncated(m, 10).fields(), m.fields());
}

TEST(IbkrWireGatewayProto, HandshakeDecoderInEverySplit) {
  // The handshake bytes are not a frame, and the start-API frame follows right after them in the
  // same stream.
  const std::string stream = ibkr::handshake_bytes() + ibkr::start_api_message(1100, 187).frame();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{8}, stream.size()}) {
    SCOPED_TRACE(chunk);
    HandshakeDecoder d;
    std::optional<ClientHandshake> hs;
    std::size_t pos = 0;
    // Stops at the first chunk that completes the handshake, so later bytes of that chunk sit
    // inside the decoder.
    while (!hs && pos < stream.size()) {
      auto r = d.feed(std::string_view(stream).substr(pos, chunk));
      // pos may pass the stream end on the last short chunk, which the size check below allows
      // for.
      pos += chunk;
      ASSERT_TRUE(r.ok()) << r.error().display();
      // feed yields nullopt until the handshake is complete.
      hs = *r;
    }
    ASSERT_TRUE(hs.has_value());
    EXPECT_EQ(hs->min_version, 100);
    EXPECT_EQ(hs->max_version, 200);
    // The client's range 100..200 contains 187, so the server's own version is chosen.
    EXPECT_EQ(negotiate_version(*hs, 187), 187);
    // What followed the handshake is the start-API frame.
    ibkr::FrameReader reader;
    // The remainder has to be fed before the unread stream, or the frame's bytes would come out of
    // order.
    reader.feed(d.take_remainder());
    if (pos < stream.size()) reader.feed(std::string_view(stream).substr(pos));
    auto body = reader.next();
    ASSERT_TRUE(body.ok() && body->has_value());
    auto start = decode_start_api(ibkr::split_body(**body));
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(start->client_id, 1100);
    // At 187 the start frame carries an empty capabilities field.
    EXPECT_EQ(start->capabilities, "");
  }
}

TEST(IbkrWireGatewayProto, HandshakeDecoderRejectsGarbage) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"wrong prefix", "GET / HTTP/1.1\r\n"},
      {"no range", "API\0"s + ibkr::frame_body("hello")},
      {"bad number", "API\0"s + ibkr::frame_body("v1x..200")},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    HandshakeDecoder d;
    EXPECT_FALSE(d.feed(tc.bytes).ok());
  }
  // The client's range lies wholly below 187, so its own maximum, 160, is used.
  EXPECT_EQ(negotiate_version({150, 160, "", "v150..160"}, 187), 160);
  // The client's range lies wholly above 187, so there is no common version.
  EXPECT_EQ(negotiate_version({190, 200, "", "v190..200"}, 187), std::nullopt);
}

TEST(IbkrWireGatewayProto, ClientStreamNumbersFramesFromTheHandshakeInEverySplit) {
  ibkr::FieldWriter req;
  req.push(std::int32_t{999}).push("hello");
  // Three units: the handshake, the start-API frame and an unknown request with message id 999.
  const std::string stream =
      ibkr::handshake_bytes() + ibkr::start_api_message(1100, 187).frame() + req.frame();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, std::size_t{9}, stream.size()}) {
    SCOPED_TRACE(chunk);
    ClientStream s;
    std::vector<ClientFrame> got;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk) {
      s.feed(std::string_view(stream).substr(pos, chunk));
      for (;;) {
        auto f = s.next();
        ASSERT_TRUE(f.ok()) << f.error().display();
        if (!*f) break;
        got.push_back(std::move(**f));
      }
    }
    ASSERT_EQ(got.size(), 3u);
    // Numbering starts at the handshake, which counts as frame 0.
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].index, i);
    // The handshake is given as its text body, with the "API\0" prefix removed.
    EXPECT_EQ(got[0].body, "v100..200");
    EXPECT_EQ(got[1].fields, (Fields{"71", "2", "1100", ""}));
    // An unknown message id is still framed and split, since ClientStream does not decode
    // requests.
    EXPECT_EQ(got[2].fields, (Fields{"999", "hello"}));
  }
}

TEST(IbkrWireGatewayProto, ClientStreamKeepsItsError) {
  ClientStream s;
  s.feed("GET / HTTP/1.1\r\n");
  EXPECT_FALSE(s.next().ok());
  // Once it has failed, the stream keeps failing, even when valid handshake bytes follow.
  s.feed(ibkr::handshake_bytes());
  EXPECT_FALSE(s.next().ok());
}

TEST(IbkrWireGatewayProto, ClientRequests) {
  // Requests as the client writes them for the stock contract at server version 187.
  const Fields depth = {"10", "5",     "9001", "0",   "AAPL", "STK", "",   "0", "",
                        "",   "SMART", "",     "USD", "",     "",    "20", "1", ""};
  const Fields tbt = {"97",    "9002", "0",   "AAPL", "STK", "",        "0", "", "",
                      "SMART", "",     "USD", "",     "",    "AllLast", "0", "0"};
  const Fields mkt = {"1",     "11", "9003", "0", "AAPL", "STK", "",    "0", "",  "",
                      "SMART", "",   "USD",  "",  "",     "0",   "233", "0", "0", ""};
  const Fields cd = {"9",     "8", "9000", "0", "AAPL", "STK", "", "0", "", "",
                     "SMART", "",  "USD",  "",  "",     "0",   "", "",  ""};
  struct Case {
    const char* name;
    Fields fields;
    int sv;
    ClientRequest expected;
  };
  const Case cases[] = {
      {"market depth", depth, 187, {10, 9001, "AAPL", 20, true, "", ""}},
      {"market depth before primary exchange",
       [&] {
         Fields f = depth;
         // Removes the field at index 11, which at 148 is not sent, to give the shorter layout.
         f.erase(f.begin() + 11);
         return f;
       }(),
       148,
       {10, 9001, "AAPL", 20, true, "", ""}},
      {"tick by tick", tbt, 187, {97, 9002, "AAPL", 0, false, "AllLast", ""}},
      {"market data", mkt, 187, {1, 9003, "AAPL", 0, false, "", "233"}},
      {"contract data", cd, 187, {9, 9000, "AAPL", 0, false, "", ""}},
      {"cancel depth", {"11", "1", "9001", "0"}, 187, {11, 9001, "", 0, false, "", ""}},
      {"cancel tick by tick", {"98", "9002"}, 187, {98, 9002, "", 0, false, "", ""}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case decodes at its own server version, and only the listed ClientRequest members are
    // compared.
    auto r = decode_client_request(tc.fields, tc.sv);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->message_id, tc.expected.message_id);
    EXPECT_EQ(r->request_id, tc.expected.request_id);
    EXPECT_EQ(r->symbol, tc.expected.symbol);
    EXPECT_EQ(r->rows, tc.expected.rows);
    EXPECT_EQ(r->smart_depth, tc.expected.smart_depth);
    EXPECT_EQ(r->tick_type, tc.expected.tick_type);
    EXPECT_EQ(r->generic_ticks, tc.expected.generic_ticks);
  }
  // Message id 49 has no decoder.
  EXPECT_EQ(decode_client_request({"49", "1"}, 187).error().display(), "not implemented");
  // The integer parse of "x" fails, and the error includes the number 3, the text and the parser's
  // reason.
  EXPECT_EQ(decode_client_request({"10", "5", "x"}, 187).error().display(),
            "parse error: 3 - x - invalid digit found in string");
  // The request ends after three fields, but the decoder still expects a string field.
  EXPECT_EQ(decode_client_request({"97", "9002", "0"}, 187).error().display(),
            "error occurred: expected string and found end of message");
}

}  // namespace
}  // namespace vantrel::gateway_proto
