/*
 * Turns a typed symbol into its canonical UTF-8 form and checks it: the text goes to UTF-16 for
 * ICU, is trimmed of Unicode white space at both ends, upper-cased with the root locale, and
 * converted back. Each helper returns an empty string on an ICU failure, so a failure anywhere
 * surfaces from checked_symbol as EMPTY_SYMBOL_TEXT. checked_symbol then bounds the length in code
 * points and refuses C0 and C1 controls.
 */
#include "shell/normalize.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <climits>

namespace vantrel::shell {
namespace {

std::u16string to_utf16(std::string_view text) {
  // Empty input and input too long for ICU's int32_t lengths both give an empty result.
  if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX)) return {};
  // UTF-16 never needs more code units than the UTF-8 text has bytes.
  std::u16string out(text.size(), u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &len,
                       text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string to_utf8(const std::u16string& text) {
  if (text.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = 0;
  u_strToUTF8(nullptr, 0, &len, reinterpret_cast<const UChar*>(text.data()),
              static_cast<int32_t>(text.size()), &status);
  // The measuring call with no buffer reports U_BUFFER_OVERFLOW_ERROR whenever len is above zero,
  // so only some other failure returns here.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::string out(static_cast<std::size_t>(len), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), len, &len, reinterpret_cast<const UChar*>(text.data()),
              static_cast<int32_t>(text.size()), &status);
  // A buffer of exactly len bytes leaves no room for a terminator, which ICU reports as a warning,
  // not a failure.
  if (U_FAILURE(status)) return {};
  return out;
}

std::u16string trim(const std::u16string& s) {
  const auto* p = reinterpret_cast<const UChar*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    // U16_NEXT reads a surrogate pair as one code point; begin moves past it only when it is white
    // space.
    U16_NEXT(p, next, n, c);
    if (!u_isUWhiteSpace(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    // Passing begin as the start bound keeps the backward scan out of text already trimmed; for "
    // ab\t" begin stops at 2 and end at 4.
    U16_PREV(p, begin, prev, c);
    if (!u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::u16string to_upper(const std::u16string& s) {
  if (s.empty()) return {};
  const auto* src = reinterpret_cast<const UChar*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  // The root locale "" gives the default, locale-independent mapping. Measure first: the result may be
  // longer.
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToUpper(nullptr, 0, src, n, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string out(static_cast<std::size_t>(len), u'\0');
  status = U_ZERO_ERROR;
  u_strToUpper(reinterpret_cast<UChar*>(out.data()), len, src, n, "", &status);
  if (U_FAILURE(status)) return {};
  return out;
}

}  // namespace

std::string normalize_symbol(std::string_view text) { return to_utf8(to_upper(trim(to_utf16(text)))); }

Result<std::string, std::string> checked_symbol(std::string_view text) {
  std::string symbol = normalize_symbol(text);
  if (symbol.empty()) return err(std::string(EMPTY_SYMBOL_TEXT));
  // Well-formed UTF-8: every byte but the continuation bytes starts a character.
  std::size_t chars = 0;
  // For "ÄB" (bytes C3 84 42) the count is 2.
  for (const char b : symbol) chars += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
  if (chars > MAX_SYMBOL_CHARS) return err(std::string(LONG_SYMBOL_TEXT));
  // The normalised text is well-formed UTF-8, and the C0 and C1 controls are its only Cc characters.
  for (std::size_t i = 0; i < symbol.size(); ++i) {
    const auto c = static_cast<unsigned char>(symbol[i]);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so U+0085 shows here as C2 85.
    const bool c1 = c == 0xC2 && i + 1 < symbol.size() && static_cast<unsigned char>(symbol[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return err(std::string(CONTROL_IN_SYMBOL_TEXT));
  }
  return symbol;
}

}  // namespace vantrel::shell
