#pragma once
// Text checks shared by every layer: UTF-8 well-formedness and repair, ASCII case folding.
#include <string>
#include <string_view>

namespace vantrel {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Bytes as UTF-8 with every maximal invalid subsequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Equal when ASCII letters are folded to lower case; other bytes compare as they are.
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace vantrel
