#pragma once
// Symbols as the user types them, made canonical before a session is opened.
#include <string>
#include <string_view>

namespace vantrel::shell {

// Drops every leading and trailing Unicode White_Space character, then applies the full,
// locale-independent upper-case mapping (which may lengthen the text: "ß" becomes "SS").
// Ill-formed UTF-8 sequences are replaced by U+FFFD rather than refused.
std::string normalize_symbol(std::string_view text);

}  // namespace vantrel::shell
