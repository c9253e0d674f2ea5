#pragma once
// Decoding of the page's argument objects by the bridge's type rules. Free of coroutines, so the
// fuzz build can instrument it.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_args.hpp"
#include "common/result.hpp"

namespace vantrel::shell {

// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The page's argument object of one call. Each getter converts one key by the bridge's type rules
// and answers the invalid-arguments text when the key is missing or does not convert.
class CommandArgs {
 public:
  // Text that is not a JSON object (or not JSON at all, or nested too deep anywhere) gives an
  // object without keys, remembered so that the error can say so. A member holding text that is not
  // valid UTF-8 is refused by its own key.
  static CommandArgs parse(std::string_view json);

  // Only a JSON integer without fraction or exponent, 0 to 2^64 - 1.
  Result<std::uint64_t, std::string> u64(std::string_view key, std::string_view command) const;
  // Only true or false.
  Result<bool, std::string> boolean(std::string_view key, std::string_view command) const;
  // Only a string.
  Result<std::string, std::string> text(std::string_view key, std::string_view command) const;

 private:
  // The member, or the invalid-arguments text for a key that is missing or faulty.
  Result<const rapidjson::Value*, std::string> find(std::string_view key, std::string_view command) const;

  ArgumentObject args_;
  bool is_object_ = false;
};

}  // namespace vantrel::shell
