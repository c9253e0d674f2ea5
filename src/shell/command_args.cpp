#include "shell/command_args.hpp"

#include <fmt/format.h>

#include "common/json_nesting.hpp"

namespace vantrel::shell {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

CommandArgs CommandArgs::parse(std::string_view json) {
  CommandArgs args;
  // Too deep to parse safely: refused like any other text that is not an object.
  if (!json_nesting_within(json)) return args;
  args.doc_.Parse(json.data(), json.size());
  args.is_object_ = !args.doc_.HasParseError() && args.doc_.IsObject();
  // A call without arguments may arrive as null or as nothing at all: treat both as {}.
  if (!args.is_object_ &&
      (args.doc_.HasParseError() ? json.find_first_not_of(" \t\r\n") == std::string_view::npos
                                 : args.doc_.IsNull())) {
    args.doc_.SetObject();
    args.is_object_ = true;
  }
  return args;
}

const rapidjson::Value* CommandArgs::find(std::string_view key) const {
  if (!is_object_) return nullptr;
  const auto it = doc_.FindMember(rapidjson::Value(rapidjson::StringRef(key.data(), key.size())));
  return it == doc_.MemberEnd() ? nullptr : &it->value;
}

std::string CommandArgs::missing(std::string_view key, std::string_view command) const {
  return invalid_args_text(key, command,
                           is_object_ ? "required key missing" : "the arguments are not a JSON object");
}

Result<std::uint64_t, std::string> CommandArgs::u64(std::string_view key, std::string_view command) const {
  const auto* v = find(key);
  if (!v) return err(missing(key, command));
  // The parser types a number with a fraction or an exponent as a double, a negative one as signed,
  // and one beyond 2^64 - 1 as a double, so only true unsigned integers pass.
  if (!v->IsUint64()) return err(invalid_args_text(key, command, "expected an unsigned 64-bit integer"));
  return v->GetUint64();
}

Result<bool, std::string> CommandArgs::boolean(std::string_view key, std::string_view command) const {
  const auto* v = find(key);
  if (!v) return err(missing(key, command));
  if (!v->IsBool()) return err(invalid_args_text(key, command, "expected a boolean"));
  return v->GetBool();
}

Result<std::string, std::string> CommandArgs::text(std::string_view key, std::string_view command) const {
  const auto* v = find(key);
  if (!v) return err(missing(key, command));
  if (!v->IsString()) return err(invalid_args_text(key, command, "expected a string"));
  return std::string(v->GetString(), v->GetStringLength());
}

}  // namespace vantrel::shell
