/*
 * Checks normalize_symbol against a table of inputs. Unicode white space is trimmed from both ends
 * only. The rest is upper-cased with full case mappings, and bytes that are not well-formed UTF-8
 * become U+FFFD.
 */
#include "shell/normalize.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::shell {
namespace {

TEST(ShellNormalize, TrimsUnicodeWhiteSpaceThenUpperCases) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Upper-casing can lengthen text: ß gives two letters and the ffi ligature three. Inner blanks
  // of any kind stay, and U+200B stays because it is not white space.
  const Case cases[] = {
      {"lower case with blanks", "  abat ", "ABAT"},
      {"already canonical", "AAPL", "AAPL"},
      {"empty", "", ""},
      {"spaces only", "   ", ""},
      {"ascii control white space", "\t\n\v\f\r msft\r\n", "MSFT"},
      {"no-break space around", "\u00A0ibm\u00A0", "IBM"},
      {"ideographic space around", "\u3000ibm\u3000", "IBM"},
      {"en quad and hair space", "\u2000ibm\u200A", "IBM"},
      {"white space only, non-ascii", "\u00A0\u3000\u2003", ""},
      {"inner blanks stay", " brk b ", "BRK B"},
      {"inner no-break space stays", "a\u00A0b", "A\u00A0B"},
      {"sharp s lengthens", "stra\u00DFe", "STRASSE"},
      {"non-latin letters", "\u00E9t\u00E9", "\u00C9T\u00C9"},
      {"ligature expands to three", "\uFB03", "FFI"},
      {"zero width space is not white space", "\u200Bibm", "\u200BIBM"},
      {"digits and dots unchanged", " brk.b1 ", "BRK.B1"},
  };
  for (const auto& tc : cases) {
    // Each row names itself, so a failure points at its case.
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(normalize_symbol(tc.input), tc.expected);
  }
}

TEST(ShellNormalize, IllFormedUtf8IsReplacedNotDropped) {
  // A stray continuation byte and a truncated sequence: the text keeps its length in characters.
  EXPECT_EQ(normalize_symbol("a\x80z"), "A\uFFFDZ");
  EXPECT_EQ(normalize_symbol(" ab\xE2\x82"), "AB\uFFFD");
}

}  // namespace
}  // namespace vantrel::shell
