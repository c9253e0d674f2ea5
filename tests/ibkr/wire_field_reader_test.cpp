/*
 * Checks how a gateway message body is cut into fields and how FieldReader reads typed values from
 * them. split_body cuts on NUL and replaces invalid UTF-8, and reset and split_body_into reuse
 * storage without keeping stale fields. Each next_ read consumes one field. A bad field gives a
 * Parse error carrying the one-based position and the field text, while the end of the message
 * gives a Simple error and leaves the position alone. A seeded run compares parse_float bit for
 * bit with std::from_chars.
 */
#include "ibkr/wire/field_reader.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace vantrel::ibkr {
namespace {

using namespace std::string_literals;

using Fields = std::vector<std::string>;

// A NUL ends a field, so a closing NUL adds nothing, a missing one still keeps the last field, and
// two NULs in a row make an empty one. Each invalid UTF-8 piece becomes the same three-byte
// replacement sequence: the truncated sequence gives one, the overlong pair two and the surrogate
// three, while valid multi-byte characters pass unchanged.
TEST(IbkrWireSplit, Bodies) {
  struct Case {
    const char* name;
    std::string body;
    Fields fields;
  };
  const Case cases[] = {
      {"empty body", "", {}},
      {"closing NUL adds no field",
       "4\0"
       "2\0"s,
       {"4", "2"}},
      {"no closing NUL keeps the last field",
       "4\0"
       "2"s,
       {"4", "2"}},
      {"digit NUL NUL gives an empty field", "4\0\0"s, {"4", ""}},
      {"lone NUL is one empty field", "\0"s, {""}},
      {"empty fields inside",
       "1\0\0\0"
       "x\0"s,
       {"1", "", "", "x"}},
      {"valid UTF-8 unchanged", "13\0Caf\xC3\xA9\0"s, {"13", "Caf\xC3\xA9"}},
      {"stray continuation byte",
       "a\x80"
       "b\0"s,
       {"a\xEF\xBF\xBD"
        "b"}},
      {"truncated sequence before NUL", "\xE2\x82\0x\0"s, {"\xEF\xBF\xBD", "x"}},
      {"truncated sequence at the end", "x\0\xF0\x9F\x98"s, {"x", "\xEF\xBF\xBD"}},
      {"overlong encoding", "\xC0\xAF\0"s, {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"surrogate half", "\xED\xA0\x80\0"s, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"four-byte character kept", "\xF0\x9F\x98\x80\0"s, {"\xF0\x9F\x98\x80"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(split_body(tc.body), tc.fields);
  }
}

// A reset message holds the fields split_body gives, whatever it held before: ASCII bodies found a word
// at a time, invalid UTF-8 before, across and after a word boundary, fields longer than a word.
TEST(IbkrWireSplit, ResetMessageHoldsTheSplitFields) {
  const std::string bodies[] = {
      "",
      "\0"s,
      "4\0"
      "2"s,
      "4\0\0"s,
      "13\0"
      "1\0"
      "9001\0"
      "3\0"
      "NSDQ\0"
      "2\0"
      "0\0"
      "187.42\0"
      "200\0"
      "1\0"s,
      "1234567\0"s,
      "12345678\0"s,
      "12345678"s,
      "1234567\0\0\0\0\0\0\0\0\0"s,
      "\0\0\0\0\0\0\0\0"s,
      "46\0"
      "6\0"
      "9002\0"
      "48\0"
      "1.5;100;1700000000000;1000;1.5;false\0"s,
      "a\x80"
      "b\0"s,
      "1234567\x80\0"
      "x\0"s,
      "12345678\xE2\x82\0"
      "y"s,
      "1234\xC3\xA9"
      "56\0"
      "78\0"s,
      "4\0"
      "2\0"
      "9000\0"
      "200\0"
      "long message text with a bad byte \xFF here\0"s,
      "x\0\xF0\x9F\x98"s,
      std::string(100, 'z'),
      std::string(64, '\0'),
  };
  // Starts with eleven stale fields, so anything left over from a longer earlier message would
  // show in fields(), size() or render().
  FieldReader m({"old", "fields", "of", "a", "longer", "message", "x", "y", "z", "w", "v"}, 187);
  for (const auto& body : bodies) {
    SCOPED_TRACE(::testing::PrintToString(body));
    // Moving the position first checks that reset brings it back to zero.
    m.skip(2);
    m.reset(body);
    const Fields expected = split_body(body);
    EXPECT_EQ(m.fields(), expected);
    ASSERT_EQ(m.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(m.field(i), expected[i]);
    EXPECT_EQ(m.position(), 0u);
    // Render matches a fresh reader over the same fields, so no other state survives the reset.
    EXPECT_EQ(m.render(), FieldReader(expected, 187).render());
  }
}

// Built from fields, a message keeps each one whole, a NUL inside one too.
TEST(IbkrWireSplit, MessageFromFieldsKeepsThemWhole) {
  // The second field holds a NUL that split_body would cut there; the constructor keeps it.
  const Fields fields{"", "a\0b"s, "", "c"};
  FieldReader m(fields, 187);
  EXPECT_EQ(m.fields(), fields);
  // A single empty string stays one field, whereas split_body gives no fields for an empty body.
  EXPECT_EQ(FieldReader({}, 187).size(), 0u);
  EXPECT_EQ(FieldReader({""}, 187).fields(), Fields{""});
}

// The target is cleared before filling, so three old entries leave only the two new fields.
TEST(IbkrWireSplit, IntoReusedVectorDropsOldFields) {
  Fields out{"old", "stale", "more"};
  split_body_into(
      "9\0"
      "1\0"s,
      out);
  EXPECT_EQ(out, (Fields{"9", "1"}));
}

// One integer case: the text, whether it parses, the expected value and the reason shown on
// failure.
struct IntCase {
  const char* name;
  std::string text;
  bool ok;
  std::int64_t value;
  const char* reason;
};

// A leading field is skipped, so the error position 2 shows positions count from one. Digits are
// scanned left to right and the first fault wins: overflow in 99999999999x, a bad digit in
// 9x9999999999. A plus sign and leading zeros are allowed; blanks and fractions are not.
TEST(IbkrWireRead, Int32) {
  const IntCase cases[] = {
      {"zero", "0", true, 0, ""},
      {"plain", "9001", true, 9001, ""},
      {"plus sign", "+17", true, 17, ""},
      {"minus", "-1", true, -1, ""},
      {"leading zeros", "007", true, 7, ""},
      {"max", "2147483647", true, 2147483647, ""},
      {"min", "-2147483648", true, -2147483648LL, ""},
      {"empty", "", false, 0, "cannot parse integer from empty string"},
      {"sign alone", "-", false, 0, "invalid digit found in string"},
      {"letter", "12a", false, 0, "invalid digit found in string"},
      {"blank", " 1", false, 0, "invalid digit found in string"},
      {"fraction", "1.0", false, 0, "invalid digit found in string"},
      {"two signs", "+-1", false, 0, "invalid digit found in string"},
      {"one too large", "2147483648", false, 0, "number too large to fit in target type"},
      {"one too small", "-2147483649", false, 0, "number too small to fit in target type"},
      {"overflow before a bad digit", "99999999999x", false, 0, "number too large to fit in target type"},
      {"bad digit before an overflow", "9x9999999999", false, 0, "invalid digit found in string"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FieldReader m({"10", tc.text, "next"}, 187);
    m.skip();
    auto r = m.next_int();
    ASSERT_EQ(r.ok(), tc.ok);
    if (tc.ok) {
      EXPECT_EQ(*r, tc.value);
    } else {
      EXPECT_EQ(r.error().kind(), Error::Kind::Parse);
      EXPECT_EQ(r.error().display(), "parse error: 2 - " + tc.text + " - " + tc.reason);
    }
    EXPECT_EQ(m.position(), 2u);  // a failed read still moves past its field
  }
}

// next_long takes the full int64 range; one past either end fails with the too large or too small
// reason.
TEST(IbkrWireRead, Int64) {
  const IntCase cases[] = {
      {"beyond 32 bits", "1741000000000", true, 1741000000000LL, ""},
      {"max", "9223372036854775807", true, std::numeric_limits<std::int64_t>::max(), ""},
      {"min", "-9223372036854775808", true, std::numeric_limits<std::int64_t>::min(), ""},
      {"too large", "9223372036854775808", false, 0, "number too large to fit in target type"},
      {"too small", "-9223372036854775809", false, 0, "number too small to fit in target type"},
      {"empty", "", false, 0, "cannot parse integer from empty string"},
      {"letter", "x", false, 0, "invalid digit found in string"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FieldReader m({tc.text}, 187);
    auto r = m.next_long();
    ASSERT_EQ(r.ok(), tc.ok);
    if (tc.ok) {
      EXPECT_EQ(*r, tc.value);
    } else {
      EXPECT_EQ(r.error().display(), "parse error: 1 - " + tc.text + " - " + tc.reason);
    }
  }
}

// Unlike integers, an empty field reads 0.0 rather than failing. Overflow and underflow give
// infinity and zero, and inf, infinity and nan pass in any letter case. Hex, commas, blanks and
// nan with a payload all fail with the one reason invalid float literal.
TEST(IbkrWireRead, Double) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    double value;  // NaN means "expect NaN"
  };
  const Case cases[] = {
      {"empty", "", true, 0.0},
      {"zero", "0", true, 0.0},
      {"zero point zero", "0.0", true, 0.0},
      {"price", "187.42", true, 187.42},
      {"plus sign", "+1.5", true, 1.5},
      {"negative", "-0.25", true, -0.25},
      {"exponent", "1e3", true, 1000.0},
      {"negative exponent", "2.5E-2", true, 0.025},
      {"signed exponent", "1e+2", true, 100.0},
      {"trailing point", "5.", true, 5.0},
      {"leading point", ".5", true, 0.5},
      {"inf", "inf", true, inf},
      {"Infinity", "Infinity", true, inf},
      {"-INF", "-INF", true, -inf},
      {"nan", "nan", true, NAN},
      {"NaN", "NaN", true, NAN},
      {"overflow reads infinity", "1e400", true, inf},
      {"negative overflow", "-1e400", true, -inf},
      {"underflow reads zero", "1e-400", true, 0.0},
      {"max size", "1.7976931348623157e308", true, std::numeric_limits<double>::max()},
      {"word", "abc", false, 0},
      {"blank before", " 1", false, 0},
      {"blank after", "1 ", false, 0},
      {"point alone", ".", false, 0},
      {"exponent without digits", "1e", false, 0},
      {"exponent sign only", "1e-", false, 0},
      {"hex", "0x10", false, 0},
      {"comma", "1,5", false, 0},
      {"nan with payload", "nan(1)", false, 0},
      {"infinite prefix", "infin", false, 0},
      {"sign alone", "-", false, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FieldReader m({"13", "1", tc.text}, 187);
    m.skip(2);
    auto r = m.next_double();
    ASSERT_EQ(r.ok(), tc.ok);
    if (!tc.ok) {
      EXPECT_EQ(r.error().display(), "parse error: 3 - " + tc.text + " - invalid float literal");
    } else if (std::isnan(tc.value)) {
      EXPECT_TRUE(std::isnan(*r));
    } else {
      EXPECT_EQ(*r, tc.value);
    }
  }
}

// Decimals short enough for the exact division read bit for bit as the general parser reads them, at
// every digit count and point position around the limit, both signs, leading and trailing zeros.
TEST(IbkrWireRead, ShortDecimalsReadAsTheGeneralParser) {
  // Shift-and-xor steps from a fixed seed make the strings the same on every run.
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int checked = 0;
  // point -1 leaves the point out, 0 puts it before the first digit and digits puts it after the
  // last. The sum of digits+2 over 1..17 is 187 placements, times 300 gives 56100 strings.
  for (int digits = 1; digits <= 17; ++digits) {
    for (int point = -1; point <= digits; ++point) {
      for (int k = 0; k < 300; ++k) {
        std::string d;
        for (int i = 0; i < digits; ++i) d += static_cast<char>('0' + next() % 10);
        // Every seventh string gets a leading zero and every eleventh a trailing zero; k % 3 picks
        // minus, plus or no sign.
        if (k % 7 == 0) d[0] = '0';
        if (k % 11 == 0) d.back() = '0';
        if (point >= 0) d.insert(static_cast<std::size_t>(point), ".");
        const std::string sign = k % 3 == 0 ? "-" : k % 3 == 1 ? "+" : "";
        double expected = 0;
        // std::from_chars takes no plus sign, so it reads the bare digits and the sign is applied
        // afterwards; negation is exact.
        const auto r = std::from_chars(d.data(), d.data() + d.size(), expected);
        ASSERT_EQ(r.ptr, d.data() + d.size()) << d;
        if (sign == "-") expected = -expected;
        const auto got = parse_float(sign + d);
        ASSERT_TRUE(got) << sign + d;
        // Comparing bits also tells -0.0 from 0.0, which == would not.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(*got), std::bit_cast<std::uint64_t>(expected)) << sign + d;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// Only the exact text 1 is true; everything else, even true and 01, reads false without an error.
TEST(IbkrWireRead, Bool) {
  struct Case {
    const char* text;
    bool value;
  };
  const Case cases[] = {{"1", true}, {"0", false}, {"", false}, {"true", false}, {"01", false}, {"2", false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.text);
    FieldReader m({tc.text}, 187);
    auto r = m.next_bool();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, tc.value);
  }
}

// Turns a result into its error, or nullopt on success, so reads of different value types fit one
// case table.
template <class R>
std::optional<Error> failure(const R& r) {
  if (r.ok()) return std::nullopt;
  return r.error();
}

// All five reads share one reader already at its end. Hitting the end leaves the position at 1, so
// every case still sees the end. A missing field is a Simple error, unlike a bad field's Parse
// error, which also moves on.
TEST(IbkrWireRead, PastTheEndIsASimpleError) {
  FieldReader m({"4"}, 187);
  m.skip();
  struct Case {
    const char* name;
    std::optional<Error> (*read)(FieldReader&);
    const char* text;
  };
  const Case cases[] = {
      {"int", [](FieldReader& r) { return failure(r.next_int()); },
       "error occurred: expected int and found end of message"},
      {"long", [](FieldReader& r) { return failure(r.next_long()); },
       "error occurred: expected long and found end of message"},
      {"double", [](FieldReader& r) { return failure(r.next_double()); },
       "error occurred: expected double and found end of message"},
      {"string", [](FieldReader& r) { return failure(r.next_string()); },
       "error occurred: expected string and found end of message"},
      {"bool", [](FieldReader& r) { return failure(r.next_bool()); },
       "error occurred: expected bool and found end of message"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto e = tc.read(m);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->kind(), Error::Kind::Simple);
    EXPECT_EQ(e->display(), tc.text);
    EXPECT_EQ(m.position(), 1u);  // the end of the message does not move the position
  }
}

TEST(IbkrWireRead, SequenceOfTypedReads) {
  // A MarketDepthL2 row as the gateway sends it from server version 146.
  FieldReader m(split_body("13\0"
                               "1\0"
                               "9001\0"
                               "3\0"
                               "NSDQ\0"
                               "2\0"
                               "0\0"
                               "10.5\0"
                               "200\0"
                               "1\0"s),
                    187);
  ASSERT_EQ(m.size(), 10u);
  // message_id reads field 0 without moving the position, so skip(2) then passes the id and the
  // version field.
  EXPECT_EQ(m.message_id(), 13);
  m.skip(2);
  EXPECT_EQ(*m.next_int(), 9001);
  EXPECT_EQ(*m.next_int(), 3);
  EXPECT_EQ(*m.next_string(), "NSDQ");
  EXPECT_EQ(*m.next_int(), 2);
  EXPECT_EQ(*m.next_int(), 0);
  EXPECT_EQ(*m.next_double(), 10.5);
  EXPECT_EQ(*m.next_double(), 200.0);
  EXPECT_TRUE(*m.next_bool());
  // Ten reads consumed all ten fields.
  EXPECT_EQ(m.position(), m.size());
}

// A missing or non-numeric first field gives no id rather than an error.
TEST(IbkrWireRead, MessageId) {
  EXPECT_EQ(FieldReader({}, 187).message_id(), std::nullopt);
  EXPECT_EQ(FieldReader({"x"}, 187).message_id(), std::nullopt);
  EXPECT_EQ(FieldReader({"52", "1"}, 187).message_id(), 52);
}

// render escapes quotes inside fields and shows an empty field as a pair of quotes.
TEST(IbkrWireRead, RenderShowsPositionVersionAndFields) {
  FieldReader m({"77", "a\"b", ""}, 176);
  m.skip();
  const std::string r = m.render();
  EXPECT_EQ(r, "FieldReader { position: 1, server_version: 176, fields: [\"77\", \"a\\\"b\", \"\"] }");
}

}  // namespace
}  // namespace vantrel::ibkr
