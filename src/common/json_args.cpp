#include "common/json_args.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "common/text.hpp"

namespace vantrel {
namespace {

constexpr std::size_t npos = std::string_view::npos;

struct Member {
  std::size_t key_begin, key_end, value_begin, value_end;
  bool key_lone_surrogate;
  MemberFault fault;
};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

int hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

// s[i] is the opening quote. One past the closing quote, or npos; `lone` is set for an escape of a
// surrogate that is not half of a pair. Malformed escapes are left to the parser.
std::size_t scan_string(std::string_view s, std::size_t i, bool& lone) {
  ++i;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c != '\\') {
      ++i;
      continue;
    }
    const int u = i + 1 < s.size() && s[i + 1] == 'u' ? hex4(s, i + 2) : -1;
    if (u < 0) {
      i += 2;
      continue;
    }
    i += 6;
    if (u >= 0xD800 && u <= 0xDBFF) {
      const int low = i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' ? hex4(s, i + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 6;
      } else {
        lone = true;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      lone = true;
    }
  }
  return npos;
}

// From the start of a value: the index of the ',' or closing bracket that ends it, or npos.
std::size_t scan_value(std::string_view s, std::size_t i, std::size_t& deepest, bool& lone) {
  std::size_t depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = scan_string(s, i, lone);
      if (i == npos) return npos;
      continue;
    }
    if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      if (depth == 0) return i;
      --depth;
    } else if (c == ',' && depth == 0) {
      return i;
    }
    ++i;
  }
  return npos;
}

// How deep the arrays and objects of any text nest, brackets inside strings aside; a closing bracket
// with nothing open is passed over.
std::size_t nesting_depth(std::string_view s) {
  std::size_t deepest = 0;
  bool lone = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t end = scan_value(s, i, deepest, lone);
    if (end == npos) break;
    i = end + 1;
  }
  return deepest;
}

// The members of a text that is one JSON object, or none when it is anything else (which the
// parser then refuses, or reads as a non-object).
std::optional<std::vector<Member>> scan_members(std::string_view s) {
  std::size_t i = skip_ws(s, 0);
  if (i >= s.size() || s[i] != '{') return std::nullopt;
  i = skip_ws(s, i + 1);
  std::vector<Member> out;
  if (i < s.size() && s[i] == '}') {
    if (skip_ws(s, i + 1) != s.size()) return std::nullopt;
    return out;
  }
  for (;;) {
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    Member m{};
    m.key_begin = i;
    i = scan_string(s, i, m.key_lone_surrogate);
    if (i == npos) return std::nullopt;
    m.key_end = i;
    i = skip_ws(s, i);
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    m.value_begin = skip_ws(s, i + 1);
    std::size_t deepest = 0;
    bool lone = false;
    i = scan_value(s, m.value_begin, deepest, lone);
    if (i == npos) return std::nullopt;
    m.value_end = i;
    // The object itself is one level.
    if (deepest + 1 > MAX_JSON_DEPTH) {
      m.fault = MemberFault::too_deep;
    } else if (lone || m.key_lone_surrogate) {
      m.fault = MemberFault::not_utf8;
    }
    out.push_back(m);
    if (s[i] == ',') {
      i = skip_ws(s, i + 1);
      continue;
    }
    if (s[i] == '}' && skip_ws(s, i + 1) == s.size()) return out;
    return std::nullopt;
  }
}

// The text to parse: faulty members' values replaced by null, an ill-formed key by "".
std::string without_faults(std::string_view s, const std::vector<Member>& members) {
  std::string out;
  out.reserve(s.size());
  std::size_t at = 0;
  for (const auto& m : members) {
    if (m.fault == MemberFault::none) continue;
    if (m.key_lone_surrogate) {
      out.append(s.substr(at, m.key_begin - at)).append("\"\"");
      at = m.key_end;
    }
    out.append(s.substr(at, m.value_begin - at)).append("null");
    at = m.value_end;
  }
  out.append(s.substr(at));
  return out;
}

// Nesting is within MAX_JSON_DEPTH here, so the recursion is bounded.
bool strings_are_utf8(const rapidjson::Value& v) {
  if (v.IsString()) return is_valid_utf8(std::string_view(v.GetString(), v.GetStringLength()));
  if (v.IsArray()) {
    for (const auto& item : v.GetArray()) {
      if (!strings_are_utf8(item)) return false;
    }
  } else if (v.IsObject()) {
    for (const auto& m : v.GetObject()) {
      if (!strings_are_utf8(m.name) || !strings_are_utf8(m.value)) return false;
    }
  }
  return true;
}

}  // namespace

const rapidjson::Value* ArgumentObject::find(std::string_view key, MemberFault& fault) const {
  fault = MemberFault::none;
  if (!is_object) return nullptr;
  const auto it = doc.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  if (it == doc.MemberEnd()) return nullptr;
  fault = faults[static_cast<std::size_t>(it - doc.MemberBegin())];
  return &it->value;
}

bool ArgumentObject::any(MemberFault fault) const {
  return std::find(faults.begin(), faults.end(), fault) != faults.end();
}

ArgumentObject parse_argument_object(std::string_view json) {
  ArgumentObject out;
  const auto members = scan_members(json);
  const bool faulty = members && std::any_of(members->begin(), members->end(), [](const Member& m) {
                        return m.fault != MemberFault::none;
                      });
  std::string cleaned;
  if (faulty) {
    cleaned = without_faults(json, *members);
    json = cleaned;
  }
  // Too deep outside any member (the text is no object the scan could follow): not parsed at all.
  if (!members && nesting_depth(json) > MAX_JSON_DEPTH) return out;
  out.parsed = true;
  out.doc.Parse(json.data(), json.size());
  out.is_object = !out.doc.HasParseError() && out.doc.IsObject();
  if (!out.is_object) return out;
  out.faults.assign(out.doc.MemberCount(), MemberFault::none);
  std::size_t k = 0;
  for (const auto& m : out.doc.GetObject()) {
    // The scan and the parse see the same members, in the same order.
    if (members && k < members->size()) out.faults[k] = (*members)[k].fault;
    if (out.faults[k] == MemberFault::none && !(strings_are_utf8(m.name) && strings_are_utf8(m.value))) {
      out.faults[k] = MemberFault::not_utf8;
    }
    ++k;
  }
  return out;
}

}  // namespace vantrel
