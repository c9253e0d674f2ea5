/*
 * Checks decode_error_message on both layouts of the gateway's error message, and is_notice_code
 * at its edges. The server version given to FieldReader picks the layout. The old one reads a
 * version field before the request id, code and text. The new one reads those three directly, then
 * one unread field and an optional time.
 */
#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/notice_codes.hpp"

#include <gtest/gtest.h>

namespace vantrel::ibkr {
namespace {

using Fields = std::vector<std::string>;

// The old layout is used at 193 and the new one at 194. A missing text becomes Unknown error,
// fields past the text are ignored, and a time that does not parse leaves the time empty instead
// of failing.
TEST(IbkrWireErrorMessage, BothLayouts) {
  struct Case {
    const char* name;
    int server_version;
    Fields fields;
    ErrorMessage expected;
  };
  const Case cases[] = {
      {"old layout",
       187,
       {"4", "2", "9000", "200", "No security definition"},
       {9000, 200, "No security definition", {}}},
      {"old layout ignores trailing fields",
       193,
       {"4", "2", "-1", "2104", "farm ok", "x", "y"},
       {-1, 2104, "farm ok", {}}},
      {"old layout without text", 187, {"4", "2", "9001", "354"}, {9001, 354, "Unknown error", {}}},
      {"new layout with time",
       194,
       {"4", "9001", "2180", "notice", "", "1741000000123"},
       {9001, 2180, "notice", 1741000000123LL}},
      {"new layout without time", 200, {"4", "-1", "1100", "lost"}, {-1, 1100, "lost", {}}},
      {"new layout with the unread field only", 194, {"4", "7", "1", "t", "json"}, {7, 1, "t", {}}},
      {"new layout without text", 194, {"4", "7", "326"}, {7, 326, "Unknown error", {}}},
      {"new layout with an unreadable time", 194, {"4", "7", "200", "t", "", "soon"}, {7, 200, "t", {}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FieldReader m(tc.fields, tc.server_version);
    auto r = decode_error_message(m);
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(*r, tc.expected);
  }
}

// A bad number fails with its one-based position and the field text; a missing code fails as a
// Simple end-of-message error. In the last case 9001 goes to the version field, 2180 becomes the
// request id, and notice fails as the code at position 4.
TEST(IbkrWireErrorMessage, MalformedNumbersFail) {
  struct Case {
    const char* name;
    int server_version;
    Fields fields;
    const char* display;
  };
  const Case cases[] = {
      {"old layout, bad request id",
       187,
       {"4", "2", "x", "200", "t"},
       "parse error: 3 - x - invalid digit found in string"},
      {"old layout, empty code",
       187,
       {"4", "2", "1", "", "t"},
       "parse error: 4 -  - cannot parse integer from empty string"},
      {"new layout, bad code",
       194,
       {"4", "1", "2x", "t"},
       "parse error: 3 - 2x - invalid digit found in string"},
      {"old layout, no code", 187, {"4", "2", "1"}, "error occurred: expected int and found end of message"},
      // Read at the old layout, a new-layout message loses its request id to the version field.
      {"new message read as old",
       187,
       {"4", "9001", "2180", "notice"},
       "parse error: 4 - notice - invalid digit found in string"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    FieldReader m(tc.fields, tc.server_version);
    auto r = decode_error_message(m);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), tc.display);
  }
}

// 2100 and 2169 are accepted while 2099 and 2170 are not, so the cases bracket both edges; codes
// such as 2180 and 1100 are not notices.
TEST(IbkrWireErrorMessage, NoticeCodes) {
  for (int code : {2100, 2104, 2158, 2169}) EXPECT_TRUE(is_notice_code(code)) << code;
  for (int code : {2099, 2170, 2180, 1100, 1300, 200, -1}) EXPECT_FALSE(is_notice_code(code)) << code;
}

}  // namespace
}  // namespace vantrel::ibkr
