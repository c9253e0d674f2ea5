#include <string>

#include <gtest/gtest.h>

#include "host/app_impl.hpp"

namespace vantrel::host {
namespace {

// What reaches GLib and GTK must be what GLib itself takes: valid UTF-8 and no NUL, where its C strings
// would end.
TEST(HostGlibText, TakesWhatGlibTakes) {
  struct Case {
    const char* name;
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii", "AAPL Oriel", true},
      {"two to four bytes", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"noncharacter", "\xEF\xBF\xBE", true},
      {"embedded NUL", std::string("a\0b", 3), false},
      {"NUL alone", std::string(1, '\0'), false},
      {"lone surrogate", "\xED\xA0\x80", false},
      {"overlong NUL", "\xC0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated", "x\xE2\x82", false},
      {"invalid past eight ASCII bytes", "abcdefgh\xFF", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(is_glib_text(tc.text), tc.taken);
    EXPECT_EQ(is_glib_text(tc.text), static_cast<bool>(g_utf8_validate(
                                         tc.text.data(), static_cast<gssize>(tc.text.size()), nullptr)));
  }
}

}  // namespace
}  // namespace vantrel::host
