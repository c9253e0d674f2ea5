/*
 * Tests is_valid_utf8, utf8_lossy and iequals_ascii. Each validity case is checked alone and again
 * behind an eight-byte ASCII prefix. utf8_lossy output must always validate, and valid input must
 * come back unchanged.
 */
#include "common/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(CommonText, Utf8AcceptsWellFormedAndRejectsMalformedSequences) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // Overlong forms, surrogates, code points past U+10FFFF, truncated sequences and bad lead or
  // continuation bytes are all rejected. An embedded NUL counts as valid.
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "ABAT", true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x80\x94", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"embedded NUL is valid", std::string("a\0b", 3), true},
      {"lone continuation", "\x80", false},
      {"truncated", "\xE2\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"invalid lead byte", "\xFF", false},
      {"bad continuation", "\xC3\x28", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(is_valid_utf8(tc.text), tc.valid);
    // The eight-bytes-at-a-time path must reach the same verdict behind an ASCII run.
    EXPECT_EQ(is_valid_utf8("12345678" + tc.text), tc.valid);
    EXPECT_EQ(is_valid_utf8(utf8_lossy(tc.text)), true);
    if (tc.valid) {
      EXPECT_EQ(utf8_lossy(tc.text), tc.text);
    }
  }
}

TEST(CommonText, Utf8LossyReplacesEachMaximalInvalidSubsequenceOnce) {
  // A truncated sequence is one invalid subsequence and gets one replacement, while two invalid
  // lead bytes are two subsequences and get two.
  EXPECT_EQ(utf8_lossy("a\xE2\x80z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(utf8_lossy("\xFF\xFF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CommonText, IequalsAsciiFoldsLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"APP", "app", true},
      {"Inf", "inF", true},
      {"app", "apps", false},
      {"[", "{", false},  // 'Z' + 1 and 'z' + 1 are not letters
      {"\xC3\x89", "\xC3\xA9", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.a);
    EXPECT_EQ(iequals_ascii(tc.a, tc.b), tc.equal);
    // Both argument orders are checked, so the comparison must be symmetric.
    EXPECT_EQ(iequals_ascii(tc.b, tc.a), tc.equal);
  }
}

}  // namespace
}  // namespace vantrel
