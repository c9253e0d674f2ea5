#pragma once
// Symbols as the user types them, made canonical before a session is opened.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vantrel::shell {

// Drops every leading and trailing Unicode White_Space character, then applies the full,
// locale-independent upper-case mapping (which may lengthen the text: "ß" becomes "SS").
// Ill-formed UTF-8 sequences are replaced by U+FFFD rather than refused.
std::string normalize_symbol(std::string_view text);

inline constexpr const char* EMPTY_SYMBOL_TEXT = "Symbol cannot be empty";
inline constexpr const char* CONTROL_IN_SYMBOL_TEXT = "Symbol cannot contain control characters";
inline constexpr const char* LONG_SYMBOL_TEXT = "Symbol is too long (at most 256 characters)";

// Real symbols are a few characters; this bound keeps the window title and the requests small.
inline constexpr std::size_t MAX_SYMBOL_CHARS = 256;

// The normalised symbol, or why it cannot be used: EMPTY_SYMBOL_TEXT when nothing is left,
// LONG_SYMBOL_TEXT when more than MAX_SYMBOL_CHARS characters (code points) are left, and
// CONTROL_IN_SYMBOL_TEXT when a control character (Unicode Cc, U+0000 to U+001F and U+007F to U+009F)
// is left inside. A NUL or line break would become extra fields of the requests to the gateway, cut the
// window title short and reach the log.
Result<std::string, std::string> checked_symbol(std::string_view text);

}  // namespace vantrel::shell
