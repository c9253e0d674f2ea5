#include "shell/command_args.hpp"

#include <fmt/format.h>

namespace vantrel::shell {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

CommandArgs CommandArgs::parse(std::string_view json) {
  CommandArgs args;
  args.args_ = parse_argument_object(json);
  // Nesting too deep anywhere refuses the whole text, as when it was too deep to parse at all.
  args.is_object_ = args.args_.is_object && !args.args_.any(MemberFault::too_deep);
  // A call without arguments may arrive as null or as nothing at all: treat both as {}.
  const auto& doc = args.args_.doc;
  if (args.args_.parsed && !args.args_.is_object &&
      (doc.HasParseError() ? json.find_first_not_of(" \t\r\n") == std::string_view::npos : doc.IsNull())) {
    args.is_object_ = true;
  }
  return args;
}

Result<const rapidjson::Value*, std::string> CommandArgs::find(std::string_view key,
                                                               std::string_view command) const {
  if (!is_object_) return err(invalid_args_text(key, command, "the arguments are not a JSON object"));
  MemberFault fault;
  const auto* v = args_.find(key, fault);
  if (!v) return err(invalid_args_text(key, command, "required key missing"));
  if (fault == MemberFault::not_utf8) return err(invalid_args_text(key, command, NOT_UTF8_REASON));
  return v;
}

Result<std::uint64_t, std::string> CommandArgs::u64(std::string_view key, std::string_view command) const {
  auto v = find(key, command);
  if (!v) return err(std::move(v).error());
  // The parser types a number with a fraction or an exponent as a double, a negative one as signed,
  // and one beyond 2^64 - 1 as a double, so only true unsigned integers pass.
  if (!(*v)->IsUint64()) return err(invalid_args_text(key, command, "expected an unsigned 64-bit integer"));
  return (*v)->GetUint64();
}

Result<bool, std::string> CommandArgs::boolean(std::string_view key, std::string_view command) const {
  auto v = find(key, command);
  if (!v) return err(std::move(v).error());
  if (!(*v)->IsBool()) return err(invalid_args_text(key, command, "expected a boolean"));
  return (*v)->GetBool();
}

Result<std::string, std::string> CommandArgs::text(std::string_view key, std::string_view command) const {
  auto v = find(key, command);
  if (!v) return err(std::move(v).error());
  if (!(*v)->IsString()) return err(invalid_args_text(key, command, "expected a string"));
  return std::string((*v)->GetString(), (*v)->GetStringLength());
}

}  // namespace vantrel::shell
