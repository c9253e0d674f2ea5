// Contract-details request fields by server version and the ContractData decoder, without a socket.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/codec/contract_codec.hpp"
#include "proto/messages.hpp"

namespace vantrel::ibkr {
namespace {

using gateway_proto::ContractDataRecord;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Fields = std::vector<std::string>;

// The names alone are read with the same checks as the whole record: the same outcome, the same
// error, the same fields read.
void expect_names_agree(const Fields& fields, int sv) {
  // Two readers over the same fields, so each decoder starts at the first field and their end
  // positions can be compared afterwards.
  FieldReader whole(fields, sv), names_only(fields, sv);
  const auto d = decode_contract_data(whole);
  const auto names = decode_contract_names(names_only);
  // ASSERT rather than EXPECT, because the branches below dereference the value or read the error
  // of both results and so need them to agree on success first.
  ASSERT_EQ(names.ok(), d.ok());
  if (d.ok()) {
    // On success the names decoder must yield exactly the long name, industry and category that
    // the full decoder put in its record.
    EXPECT_EQ(*names, (ContractNames{d->long_name, d->industry, d->category}));
  } else {
    // On failure both must report the same text, so the names decoder has to fail at the same
    // field with the same parse error.
    EXPECT_EQ(names.error().display(), d.error().display());
  }
  // Checked in both outcomes: the names decoder has to step over the same fields as the full one,
  // including the point where it stopped on an error.
  EXPECT_EQ(names_only.position(), whole.position());
}

TEST(IbkrContractCodec, StockContractIsSmartUsdStock) {
  // The symbol goes in with spaces and in lower case, to show the builder keeps it as given.
  const Contract c = stock_contract(" aapl ");
  Contract expected;
  expected.symbol = " aapl ";  // unchanged: trimming is the caller's business
  expected.security_type = "STK";
  expected.exchange = "SMART";
  expected.currency = "USD";
  EXPECT_EQ(c, expected);
}

TEST(IbkrContractCodec, RequestFieldsByServerVersion) {
  Contract full;  // every field distinct, so a swapped or misplaced field shows
  full.contract_id = 42;
  full.symbol = "SYM";
  full.security_type = "OPT";
  full.last_trade_date_or_contract_month = "202612";
  full.strike = 1.5;
  full.right = "C";
  full.multiplier = "100";
  full.exchange = "EX";
  full.primary_exchange = "PX";
  full.currency = "CUR";
  full.local_symbol = "LS";
  full.trading_class = "TC";
  // include_expired true is sent as "1"; the stock contract's false goes out as "0" in the same
  // place.
  full.include_expired = true;
  full.security_id_type = "ISIN";
  full.security_id = "ID";
  full.issuer_id = "ISS";
  struct Case {
    const char* name;
    int sv;
    Contract contract;
    Fields expected;
  };
  // Each frame starts with "9", "8" and, when it is sent, the request id 9000; a stock's zero
  // strike goes out as "0". Between 187 and 175 the stock frame loses its last field, and the full
  // contract keeps "ISS" at 176 but not at 100, so the issuer id is sent from 176 on.
  const Case cases[] = {
      {"stock at 187",
       187,
       stock_contract("AAPL"),
       {"9", "8", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "", "", ""}},
      {"stock at 175: no issuer id",
       175,
       stock_contract("AAPL"),
       {"9", "8", "9000", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "", "0", "", ""}},
      {"full at 176",
       176,
       full,
       {"9", "8", "9000", "42", "SYM", "OPT", "202612", "1.5", "C", "100", "EX", "PX", "CUR", "LS", "TC", "1",
        "ISIN", "ID", "ISS"}},
      {"full at 100",
       100,
       full,
       {"9", "8", "9000", "42", "SYM", "OPT", "202612", "1.5", "C", "100", "EX", "PX", "CUR", "LS", "TC", "1",
        "ISIN", "ID"}},
      // Far below the offered range: only the oldest fields remain, in their places.
      {"full at 36", 36, full, {"9", "8", "SYM", "OPT", "202612", "1.5", "C", "100", "CUR", "LS", "1"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // ElementsAreArray checks both count and order, so a missing, extra or shifted field fails the
    // case.
    EXPECT_THAT(encode_request_contract_data(tc.sv, 9000, tc.contract).fields(),
                ElementsAreArray(tc.expected));
  }
}

// Every field gets a value no other field has, so a value read into the wrong field shows as a
// mismatch; the numbers 3, 7 and 9 let the case table tell the price magnifier, size multiplier
// and aggregated group apart.
ContractDataRecord distinct_record() {
  ContractDataRecord r;
  r.last_trade_date_or_contract_month = "202603";
  r.last_trade_date = "20260320";
  r.strike = 2.5;
  r.md_size_multiplier = 7;
  r.contract_id = 265598;
  r.min_tick = 0.01;
  r.price_magnifier = 3;
  r.under_contract_id = 11;
  r.long_name = "LONG";
  r.primary_exchange = "NASDAQ";
  r.contract_month = "202604";
  r.industry = "IND";
  r.category = "CAT";
  r.subcategory = "SUB";
  r.ev_rule = "EVR";
  r.ev_multiplier = 4.5;
  r.sec_ids = {{"ISIN", "US0378331005"}, {"CUSIP", "037833100"}};
  r.agg_group = 9;
  r.under_symbol = "USYM";
  r.under_sec_type = "UTYPE";
  r.market_rule_ids = "26,26";
  r.real_expiration_date = "REAL";
  r.stock_type = "COMMON";
  r.decimal_163 = 0.5;
  r.min_size = 0.25;
  r.size_increment = 0.125;
  r.suggested_size_increment = 100;
  return r;
}

// Each record is built by the gateway side's builder and must be read to its last field exactly.
TEST(IbkrContractCodec, DecodesRecordsAcrossServerAndRecordVersions) {
  // Expected values for each case; an empty string or a zero means the field is not in the frame
  // at that version and keeps its default.
  struct Case {
    const char* name;
    int sv;
    int record_version;
    std::string long_name, industry;
    std::int32_t price_magnifier, md_size_multiplier, agg_group;
    std::string stock_type, last_trade_date;
    double min_size;
    std::size_t security_ids;
  };
  // In the server-version rows, fields arrive at 110 (size multiplier 7), 122 (aggregated group
  // 9), 153 (stock type), 164 (min size 0.25, while the size multiplier drops back to 0) and 182
  // (last trade date). The record-version rows, all at 150, step down: v7 loses the EV fields, v6
  // the security ids, v5 the industry, v4 the long name and v1 the price magnifier.
  const Case cases[] = {
      {"sv 100, v8", 100, 8, "LONG", "IND", 3, 0, 0, "", "", 0.0, 2},
      {"sv 110: size multiplier", 110, 8, "LONG", "IND", 3, 7, 0, "", "", 0.0, 2},
      {"sv 122: aggregated group", 122, 8, "LONG", "IND", 3, 7, 9, "", "", 0.0, 2},
      {"sv 153: stock type", 153, 8, "LONG", "IND", 3, 7, 9, "COMMON", "", 0.0, 2},
      {"sv 163: the one decimal", 163, 8, "LONG", "IND", 3, 7, 9, "COMMON", "", 0.0, 2},
      {"sv 164: no record version", 164, 8, "LONG", "IND", 3, 0, 9, "COMMON", "", 0.25, 2},
      {"sv 182: last trade date", 182, 8, "LONG", "IND", 3, 0, 9, "COMMON", "20260320", 0.25, 2},
      {"sv 187", 187, 8, "LONG", "IND", 3, 0, 9, "COMMON", "20260320", 0.25, 2},
      {"sv 194", 194, 8, "LONG", "IND", 3, 0, 9, "COMMON", "20260320", 0.25, 2},
      {"v7: no EV fields", 150, 7, "LONG", "IND", 3, 7, 9, "", "", 0.0, 2},
      {"v6: no security ids", 150, 6, "LONG", "IND", 3, 7, 9, "", "", 0.0, 0},
      {"v5: long name only", 150, 5, "LONG", "", 3, 7, 9, "", "", 0.0, 0},
      {"v4: no long name", 150, 4, "", "", 3, 7, 9, "", "", 0.0, 0},
      {"v2: no request id", 150, 2, "", "", 3, 7, 9, "", "", 0.0, 0},
      {"v1: no price magnifier", 150, 1, "", "", 0, 7, 9, "", "", 0.0, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The builder writes the record for this server version and record version. The reader gets
    // the same server version, because the decoder chooses its fields by it.
    FieldReader m(
        gateway_proto::contract_data(tc.sv, 9000, distinct_record(), tc.record_version).fields(), tc.sv);
    auto d = decode_contract_data(m);
    ASSERT_TRUE(d.ok()) << d.error().display();
    // expect_names_agree builds its own readers over the fields, so m's position is untouched for
    // the check below.
    expect_names_agree(m.fields(), tc.sv);
    // Reading stopped exactly on the last field, so a version-gated field that was skipped or read
    // in excess cannot go unseen.
    EXPECT_EQ(m.position(), m.size()) << "every field read, none beyond";
    EXPECT_EQ(d->symbol, "AAPL");
    EXPECT_EQ(d->contract_id, 265598);
    EXPECT_EQ(d->strike, 2.5);
    EXPECT_EQ(d->long_name, tc.long_name);
    EXPECT_EQ(d->industry, tc.industry);
    // In these rows the category follows the industry: where the record version leaves out the
    // industry, it leaves out the category too.
    EXPECT_EQ(d->category, tc.industry.empty() ? "" : "CAT");
    EXPECT_EQ(d->price_magnifier, tc.price_magnifier);
    EXPECT_EQ(d->md_size_multiplier, tc.md_size_multiplier);
    EXPECT_EQ(d->agg_group, tc.agg_group);
    EXPECT_EQ(d->stock_type, tc.stock_type);
    EXPECT_EQ(d->last_trade_date, tc.last_trade_date);
    EXPECT_EQ(d->min_size, tc.min_size);
    EXPECT_EQ(d->security_ids.size(), tc.security_ids);
  }
}

// At server version 194 a fund record with every optional group filled must decode into a
// ContractDetails that equals the expected one field by field.
TEST(IbkrContractCodec, EveryFieldOfAFullRecordLandsInItsPlace) {
  ContractDataRecord r = distinct_record();
  r.sec_type = "FUND";
  r.fund_texts_a = {"a1", "a2", "a3", "a4", "a5", "a6", "a7"};
  r.fund_flags = {true, false, true};
  r.fund_texts_b = {"b1", "b2", "b3", "b4", "b5", "b6", "b7"};
  r.ineligibility_reasons = {{"R1", "first reason"}, {"R2", "second reason"}};
  // No record version is passed at 194, since the record carries none from 164 on.
  FieldReader m(gateway_proto::contract_data(194, 9000, r).fields(), 194);
  auto d = decode_contract_data(m);
  ASSERT_TRUE(d.ok()) << d.error().display();
  expect_names_agree(m.fields(), 194);
  EXPECT_EQ(m.position(), m.size());
  // Fields that distinct_record leaves unset, such as symbol "AAPL", exchange "SMART" and the time
  // zone, come from the builder's defaults; the lists copied from r keep the test from restating
  // those defaults.
  ContractDetails e;
  e.symbol = "AAPL";
  e.security_type = "FUND";
  e.last_trade_date_or_contract_month = "202603";
  e.last_trade_date = "20260320";
  e.strike = 2.5;
  e.exchange = "SMART";
  e.currency = "USD";
  e.local_symbol = "AAPL";
  e.market_name = "NMS";
  e.trading_class = "NMS";
  e.contract_id = 265598;
  e.min_tick = 0.01;
  e.order_types = r.order_types;
  e.valid_exchanges = r.valid_exchanges;
  e.price_magnifier = 3;
  e.under_contract_id = 11;
  e.long_name = "LONG";
  e.primary_exchange = "NASDAQ";
  e.contract_month = "202604";
  e.industry = "IND";
  e.category = "CAT";
  e.subcategory = "SUB";
  e.time_zone_id = "US/Eastern";
  e.trading_hours = r.trading_hours;
  e.liquid_hours = r.liquid_hours;
  e.ev_rule = "EVR";
  e.ev_multiplier = 4.5;
  e.security_ids = {{"ISIN", "US0378331005"}, {"CUSIP", "037833100"}};
  e.agg_group = 9;
  e.under_symbol = "USYM";
  e.under_security_type = "UTYPE";
  e.market_rule_ids = "26,26";
  e.real_expiration_date = "REAL";
  e.stock_type = "COMMON";
  e.min_size = 0.25;
  e.size_increment = 0.125;
  e.suggested_size_increment = 100;
  e.fund_texts_a = r.fund_texts_a;
  e.fund_flags = {true, false, true};
  e.fund_texts_b = r.fund_texts_b;
  e.ineligibility_reasons = {{"R1", "first reason"}, {"R2", "second reason"}};
  EXPECT_EQ(*d, e);
}

// The cases show that fund texts and flags are read only when the security type is "FUND" and the
// server version is at least 179.
TEST(IbkrContractCodec, FundFieldsOnlyForFundsFromServerVersion179) {
  ContractDataRecord fund = distinct_record();
  fund.sec_type = "FUND";
  fund.fund_texts_a[0] = "family";
  fund.fund_flags = {false, true, false};
  struct Case {
    const char* name;
    int sv;
    std::string sec_type;
    std::string first_text;
    bool second_flag;
  };
  const Case cases[] = {
      {"fund at 179", 179, "FUND", "family", true},
      {"fund at 178", 178, "FUND", "", false},
      {"stock at 179", 179, "STK", "", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ContractDataRecord r = fund;
    r.sec_type = tc.sec_type;
    FieldReader m(gateway_proto::contract_data(tc.sv, 9000, r).fields(), tc.sv);
    auto d = decode_contract_data(m);
    ASSERT_TRUE(d.ok()) << d.error().display();
    // The end position equal to the size also proves the fund fields are absent from the frame in
    // the other two cases, not sent and then skipped.
    EXPECT_EQ(m.position(), m.size());
    // Indexing [0] and [1] in every case requires the decoded containers to hold those elements
    // even when no fund field was read.
    EXPECT_EQ(d->fund_texts_a[0], tc.first_text);
    EXPECT_EQ(d->fund_flags[1], tc.second_flag);
  }
}

// Ineligibility reasons are read from 186 on; at 185 the builder leaves them out, and the decoder
// must still end on the last field with an empty list.
TEST(IbkrContractCodec, IneligibilityReasonsFromServerVersion186) {
  ContractDataRecord r = distinct_record();
  r.ineligibility_reasons = {{"1", "no shorting"}};
  FieldReader at186(gateway_proto::contract_data(186, 9000, r).fields(), 186);
  auto d = decode_contract_data(at186);
  ASSERT_TRUE(d.ok()) << d.error().display();
  EXPECT_EQ(at186.position(), at186.size());
  EXPECT_THAT(d->ineligibility_reasons, ElementsAre(TagValue{"1", "no shorting"}));

  FieldReader at185(gateway_proto::contract_data(185, 9000, r).fields(), 185);
  auto older = decode_contract_data(at185);
  ASSERT_TRUE(older.ok()) << older.error().display();
  EXPECT_EQ(at185.position(), at185.size());
  EXPECT_TRUE(older->ineligibility_reasons.empty());
}

// Field indexes of a record at server version 187 (message id at 0).
constexpr std::size_t STRIKE = 6, CONTRACT_ID = 13, MIN_TICK = 14, PRICE_MAGNIFIER = 18, CATEGORY = 24;
// Index of the count of security id pairs; the pairs follow it, tag then value.
constexpr std::size_t SEC_ID_COUNT = 31;

TEST(IbkrContractCodec, MalformedRecords) {
  const auto base = gateway_proto::contract_data(187, 9000, distinct_record());
  // These asserts tie the index constants to the builder's layout at 187, so a shift in that
  // layout fails here and not in some confusing case below.
  ASSERT_EQ(base.fields().at(CONTRACT_ID), "265598");
  ASSERT_EQ(base.fields().at(CATEGORY), "CAT");
  ASSERT_EQ(base.fields().at(SEC_ID_COUNT), "2");
  struct Case {
    const char* name;
    FieldWriter message;
    std::string error;  // empty: decodes
  };
  // A reported position is one more than the zero-based index: the contract id at 13 reports 14,
  // the price magnifier at 18 reports 19, min tick at 14 reports 15. 2147483648 is one past the
  // largest 32-bit signed integer. A huge pair count is accepted as a number and fails only when
  // the message runs out.
  const Case cases[] = {
      {"empty contract id", gateway_proto::with_field(base, CONTRACT_ID, ""),
       "parse error: 14 -  - cannot parse integer from empty string"},
      {"empty price magnifier", gateway_proto::with_field(base, PRICE_MAGNIFIER, ""),
       "parse error: 19 -  - cannot parse integer from empty string"},
      {"contract id out of range", gateway_proto::with_field(base, CONTRACT_ID, "2147483648"),
       "parse error: 14 - 2147483648 - number too large to fit in target type"},
      {"decimal that is no number", gateway_proto::with_field(base, MIN_TICK, "abc"),
       "parse error: 15 - abc - invalid float literal"},
      {"security id count not a number", gateway_proto::with_field(base, SEC_ID_COUNT, "two"),
       "parse error: 32 - two - invalid digit found in string"},
      {"more security ids than sent", gateway_proto::with_field(base, SEC_ID_COUNT, "2000000000"),
       "error occurred: expected string and found end of message"},
      {"cut before the category", gateway_proto::truncated(base, CATEGORY),
       "error occurred: expected string and found end of message"},
      {"message id only", gateway_proto::truncated(base, 1),
       "error occurred: expected string and found end of message"},
      {"empty strike reads 0", gateway_proto::with_field(base, STRIKE, ""), ""},
      // No pair is read, so the first pair's tag lands in the aggregated group.
      {"negative security id count reads no pair", gateway_proto::with_field(base, SEC_ID_COUNT, "-1"),
       "parse error: 33 - ISIN - invalid digit found in string"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The reader uses 187, the version the base frame was built at.
    FieldReader m(tc.message.fields(), 187);
    auto d = decode_contract_data(m);
    // The names decoder is checked on malformed input too: it must fail at the same field with the
    // same text, or succeed along with the full decoder.
    expect_names_agree(tc.message.fields(), 187);
    // An empty expected error means the record must decode; the empty-strike case shows that a
    // decimal field reads "" as 0, where integer fields reject it.
    if (tc.error.empty()) {
      EXPECT_TRUE(d.ok()) << d.error().display();
    } else {
      ASSERT_FALSE(d.ok());
      EXPECT_EQ(d.error().display(), tc.error);
    }
  }
}

// Below 164, field 1 is the record version and must parse as an integer; blanking it fails the
// decode at once, reported as position 2.
TEST(IbkrContractCodec, RecordVersionIsAnIntegerBelow164) {
  auto fields = gateway_proto::contract_data(150, 9000, distinct_record()).fields();
  fields[1] = "";
  FieldReader m(fields, 150);
  auto d = decode_contract_data(m);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().display(), "parse error: 2 -  - cannot parse integer from empty string");
}

}  // namespace
}  // namespace vantrel::ibkr
