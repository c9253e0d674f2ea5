#pragma once
// A bound on how deeply JSON text from the page may nest. The JSON parser and writer recurse once
// per level, so text such as a million '[' would run the thread's stack out before any rule of ours
// could refuse it; callers check the text first and treat deeper text as malformed.
#include <cstddef>
#include <string_view>

namespace vantrel {

// Far beyond anything the page sends, and far within any thread's stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

// Whether no array or object in `text` opens more than `max_depth` levels deep. Brackets inside
// strings do not count. Text that is not JSON may pass: the parser still refuses it.
bool json_nesting_within(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

}  // namespace vantrel
