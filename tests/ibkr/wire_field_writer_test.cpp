/*
 * Checks the request side of the wire format: the exact handshake bytes, the start-API message at
 * server versions on both sides of its capabilities gate, and how FieldWriter turns integers,
 * booleans, strings and doubles into field text. Each pushed value becomes one NUL-terminated
 * field, and frame() puts a 4-byte big-endian body length in front of body(). The double cases
 * also feed each written text to parse_float, so writer and reader are checked against each other.
 */
#include "ibkr/wire/field_writer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "ibkr/wire/field_reader.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::string_literals;

// Builds a string from byte values so that expected bytes can hold NULs and values above 0x7F,
// which a plain literal would end early or need escapes for.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

TEST(IbkrWireRequest, HandshakeBytesExactly) {
  EXPECT_EQ(handshake_bytes(), bytes({0x41, 0x50, 0x49, 0x00, 0x00, 0x00, 0x00, 0x09, 0x76, 0x31, 0x30, 0x30,
                                      0x2E, 0x2E, 0x32, 0x30, 0x30}));
}

TEST(IbkrWireRequest, StartApiMessage) {
  // Body is "71\0" (3) + "2\0" (2) + "1100\0" (5) + an empty capabilities field "\0" (1) = 11
  // bytes, hence the length byte 0x0B.
  const std::string frame = start_api_message(1100, 187).frame();
  EXPECT_EQ(frame, bytes({0, 0, 0, 0x0B}) +
                       "71\0"
                       "2\0"
                       "1100\0\0"s);
  // At or below server version 72 the capabilities field is not sent.
  EXPECT_EQ(start_api_message(1100, 72).fields(), (std::vector<std::string>{"71", "2", "1100"}));
  // From version 73 on, the empty capabilities field is present, and a negative client id is
  // written as-is.
  EXPECT_EQ(start_api_message(-7, 73).fields(), (std::vector<std::string>{"71", "2", "-7", ""}));
}

TEST(IbkrWireRequest, FieldTexts) {
  FieldWriter m;
  // The int32 minimum is spelled as -2147483647 - 1 because the literal 2147483648 does not fit an
  // int.
  m.push(std::int32_t{0})
      .push(std::int32_t{-2147483647 - 1})
      .push(std::int64_t{9223372036854775807})
      .push(true)
      .push(false)
      .push("SMART")
      .push(std::string("Ünï"))
      .push_empty();
  EXPECT_EQ(m.fields(), (std::vector<std::string>{"0", "-2147483648", "9223372036854775807", "1", "0",
                                                  "SMART", "Ünï", ""}));
}

TEST(IbkrWireRequest, FrameLengthIsBigEndianOverBody) {
  FieldWriter m;
  m.push(std::string(300, 'a')).push_empty();
  const std::string f = m.frame();
  // 300 'a' bytes plus a NUL, then the empty field's lone NUL: 302 body bytes after the 4-byte
  // header.
  ASSERT_EQ(f.size(), 4u + 302u);
  EXPECT_EQ(f.substr(0, 4), bytes({0, 0, 0x01, 0x2E}));  // 302
  EXPECT_EQ(f.substr(4), m.body());
  EXPECT_EQ(f.back(), '\0');
  // An empty writer still frames, as a zero length with no body.
  EXPECT_EQ(FieldWriter().frame(), bytes({0, 0, 0, 0}));
}

TEST(IbkrWireRequest, FloatWriter) {
  struct Case {
    const char* name;
    double value;
    std::string text;
  };
  const Case cases[] = {
      {"zero", 0.0, "0"},
      {"whole", 100.0, "100"},
      {"tenth", 0.1, "0.1"},
      {"one and a half", 1.5, "1.5"},
      {"negative", -2.25, "-2.25"},
      {"small, no exponent", 1e-7, "0.0000001"},
      {"large, no exponent", 1e21, "1000000000000000000000"},
      {"shortest round trip", 0.1 + 0.2, "0.30000000000000004"},
      {"price", 187.42, "187.42"},
      {"digits on both sides", 123456.789, "123456.789"},
      {"negative zero", -0.0, "-0"},
      {"small with digits", -1.5e-5, "-0.000015"},
      {"whole above 2^53", 1e22, "10000000000000000000000"},
      {"max, shortest digits then zeros", std::numeric_limits<double>::max(),
       "17976931348623157" + std::string(292, '0')},
      {"denormal", 5e-324, "0." + std::string(323, '0') + "5"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string text = format_double(tc.value);
    EXPECT_EQ(text, tc.text);
    // No case may use exponent notation, not even the largest double or the denormal.
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos);
    // What we write, our own reader reads back as the same value.
    auto back = parse_float(text);
    ASSERT_TRUE(back.has_value());
    // Exact equality, but -0.0 == 0.0, so the sign of negative zero is checked only by the text
    // comparison above.
    EXPECT_EQ(*back, tc.value);
  }
  FieldWriter m;
  // Infinity is written as "inf" and is kept out of the round-trip loop.
  m.push_double(0.0).push_double(std::numeric_limits<double>::infinity());
  EXPECT_EQ(m.fields(), (std::vector<std::string>{"0", "inf"}));
}

}  // namespace
}  // namespace vantrel::ibkr
