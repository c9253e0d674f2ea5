#pragma once
// The command line: its definition and the silent fall-back to the built-in defaults.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/App.hpp>

#include "common/args.hpp"

namespace vantrel::shell {

// The defaults of the numeric options as the definition shows and parses them; each is rendered
// once per process by its init_ function.
std::string init_default_port_text();
std::string init_default_client_id_text();
std::string init_default_ibkr_rows_text();
std::string init_default_depth_text();
const std::string& default_port_text();
const std::string& default_client_id_text();
const std::string& default_ibkr_rows_text();
const std::string& default_depth_text();

// The definition: command `vantrel`, the positional SYMBOL and the long options --host, --port,
// --client-id, --ibkr-rows, --depth (one value each), -h/--help, nothing else. Options hold their
// raw text; parse_args applies the value rules.
std::unique_ptr<CLI::App> args_command();

// The process's arguments (argv[0] is the program) as Args. Anything rejected, and a request for
// help, gives Args{} (all six defaults), also for values that were given correctly. Never prints,
// never throws.
Args parse_args(int argc, const char* const* argv);

// Strict value rules, also applied to the default texts. Decimal digits only, no blanks.
std::optional<std::uint16_t> parse_port(std::string_view text);         // optional sign, 0..65535
std::optional<std::int32_t> parse_option_int32(std::string_view text);  // optional sign, int32 range
std::optional<std::uint64_t> parse_depth(std::string_view text);        // optional "+", uint64 range

}  // namespace vantrel::shell
