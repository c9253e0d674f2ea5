#pragma once
// The page's argument object, parsed so that a fault inside one member is that member's alone.
//
// The parser refuses a whole text for a lone high surrogate escape ("\ud800") but turns a lone low
// one ("\udc00") into bytes that are not UTF-8, and it recurses once per level of nesting. So the
// text is first scanned member by member; a member holding text that is not valid UTF-8 after
// unescaping, or nesting too deep, is parsed as null (an ill-formed key as ""), and its fault is
// kept for the reader of that key. The other members decode as usual.
#include <cstddef>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

namespace vantrel {

// Far beyond anything the page sends, and far within any thread's stack: text such as a million '['
// would run the stack out in the parser before any rule of ours could refuse it.
inline constexpr std::size_t MAX_JSON_DEPTH = 128;

enum class MemberFault { none, not_utf8, too_deep };

// The reasons the invalid-arguments texts give for the faults.
inline constexpr std::string_view NOT_UTF8_REASON = "holds text that is not valid UTF-8";
inline constexpr std::string_view TOO_DEEP_REASON = "nested too deeply";

struct ArgumentObject {
  rapidjson::Document doc;
  // Whether doc is the text's object (a text that is no JSON, or too deep, leaves doc as the parse
  // left it, possibly with an error).
  bool is_object = false;
  // Whether the parse ran at all: it does not for text nested beyond MAX_JSON_DEPTH outside any
  // member the scan could set apart.
  bool parsed = false;
  // One per member of doc, in order (duplicates included): that member's fault.
  std::vector<MemberFault> faults;

  // The member `key` (the first of that name), or nullptr.
  const rapidjson::Value* find(std::string_view key, MemberFault& fault) const;
  bool any(MemberFault fault) const;
};

ArgumentObject parse_argument_object(std::string_view json);

}  // namespace vantrel
