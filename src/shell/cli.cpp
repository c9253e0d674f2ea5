/*
 * Builds the command line with CLI11 and turns argv into Args under strict value rules.
 * args_command registers each option as raw text. read_args parses argv with it, then takes each
 * option's last given value, or its default text, and runs it through parse_port,
 * parse_option_int32 or parse_depth, which all share parse_magnitude for the digit check.
 * parse_args wraps read_args and returns Args{} on any rejection, exception or help request, so
 * one bad value also discards the good ones. The default texts are rendered once into
 * function-local statics, so help output and fallback parsing use the same strings.
 */
#include "shell/cli.hpp"

#include <charconv>
#include <exception>
#include <limits>

#include <CLI/CLI.hpp>
#include <vector>

#include "common/text.hpp"

namespace vantrel::shell {
namespace {

constexpr const char* SYMBOL_HELP = "Stock symbol (e.g. ABAT). Optional for GUI \u2014 prompts if omitted";

// Digits only after an optional sign: std::from_chars takes no "+", and CLI11's own conversions
// would take hex, octal, fractions and blanks.
struct Magnitude {
  bool negative = false;
  std::uint64_t value = 0;
};

// Accepts one leading '+', or '-' when allow_minus, then at least one digit and nothing else. For
// example "+007" gives {false, 7}, while "+", "-", "--5" and " 7" give nullopt.
std::optional<Magnitude> parse_magnitude(std::string_view text, bool allow_minus) {
  Magnitude m;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    m.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), m.value);
  // Every char is already a digit here, so only overflow can fail, e.g. "18446744073709551616"
  // gives errc::result_out_of_range.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return m;
}

template <class T>
std::optional<T> parse_signed_in_range(std::string_view text) {
  const auto m = parse_magnitude(text, true);
  if (!m) return std::nullopt;
  using Lim = std::numeric_limits<T>;
  if (m->negative) {
    // |min| is max + 1 for the two's complement types used here.
    const auto limit = static_cast<std::uint64_t>(-(static_cast<std::int64_t>(Lim::min())));
    if (m->value > limit) return std::nullopt;
    // The value is at most the limit, so the negation fits in int64 before narrowing.
    return static_cast<T>(-static_cast<std::int64_t>(m->value));
  }
  // For the port, "65535" passes and "65536" is refused.
  if (m->value > static_cast<std::uint64_t>(Lim::max())) return std::nullopt;
  return static_cast<T>(m->value);
}

// The option's given value, or its default text when it was left out.
std::string_view value_of(CLI::App& app, const char* name, const std::string& fallback) {
  const CLI::Option* opt = app.get_option(name);
  const auto& results = opt->results();
  // With nothing stored, the default text goes through the same parser as a given value.
  return results.empty() ? std::string_view(fallback) : std::string_view(results.back());
}

std::optional<Args> read_args(int argc, const char* const* argv) {
  auto app = args_command();
  // parse throws on unknown options, missing values and help requests; parse_args catches them.
  app->parse(argc, argv);

  Args args;
  const auto& symbol = app->get_option("symbol")->results();
  if (!symbol.empty()) {
    if (!is_valid_utf8(symbol.back())) return std::nullopt;
    args.symbol = symbol.back();
  }
  // Kept in a named string that outlives host, because value_of may return a view into its
  // fallback.
  const std::string default_host = DEFAULT_HOST;
  const auto host = value_of(*app, "--host", default_host);
  if (!is_valid_utf8(host)) return std::nullopt;
  args.host = std::string(host);

  const auto port = parse_port(value_of(*app, "--port", default_port_text()));
  const auto client_id = parse_option_int32(value_of(*app, "--client-id", default_client_id_text()));
  const auto rows = parse_option_int32(value_of(*app, "--ibkr-rows", default_ibkr_rows_text()));
  const auto depth = parse_depth(value_of(*app, "--depth", default_depth_text()));
  // All four are parsed before any check, and a single failure rejects the whole command line.
  if (!port || !client_id || !rows || !depth) return std::nullopt;
  args.port = *port;
  args.client_id = *client_id;
  args.ibkr_rows = *rows;
  args.depth = *depth;
  return args;
}

}  // namespace

std::string init_default_port_text() { return std::to_string(DEFAULT_PORT); }
std::string init_default_client_id_text() { return std::to_string(DEFAULT_CLIENT_ID); }
std::string init_default_ibkr_rows_text() { return std::to_string(DEFAULT_IBKR_ROWS); }
std::string init_default_depth_text() { return std::to_string(DEFAULT_DEPTH); }

const std::string& default_port_text() {
  // Built on the first call and kept for the process, so views taken by value_of and default_str
  // stay valid.
  static const std::string text = init_default_port_text();
  return text;
}
const std::string& default_client_id_text() {
  static const std::string text = init_default_client_id_text();
  return text;
}
const std::string& default_ibkr_rows_text() {
  static const std::string text = init_default_ibkr_rows_text();
  return text;
}
const std::string& default_depth_text() {
  static const std::string text = init_default_depth_text();
  return text;
}

std::unique_ptr<CLI::App> args_command() {
  auto app = std::make_unique<CLI::App>("Level II market depth viewer", "vantrel");
  // Raw texts only (no callback): the value rules are ours, CLI11 would accept 0x10 or " 7".
  auto add = [&](const char* name, const char* value_name, const char* help) {
    // expected(1) takes exactly one value per option, and no conversion is attached, so results
    // hold the typed text unchanged.
    return app->add_option(name)->description(help)->type_name(value_name)->expected(1);
  };
  // A name without a leading dash makes this the positional argument.
  add("symbol", "SYMBOL", SYMBOL_HELP);
  add("--host", "HOST", "IBKR host")->default_str(DEFAULT_HOST);
  add("--port", "PORT", "IBKR port")->default_str(default_port_text());
  add("--client-id", "CLIENT_ID", "IBKR client ID")->default_str(default_client_id_text());
  add("--ibkr-rows", "IBKR_ROWS", "Number of depth rows to request from IBKR")
      ->default_str(default_ibkr_rows_text());
  add("--depth", "DEPTH", "Initial display depth (runtime-adjustable with +/- keys)")
      ->default_str(default_depth_text());
  return app;
}

Args parse_args(int argc, const char* const* argv) {
  try {
    // A nullopt from read_args and a thrown rejection both fall through to the defaults.
    if (auto args = read_args(argc, argv)) return std::move(*args);
  } catch (const std::exception&) {
    // Rejections and help requests are dropped unread.
  }
  return Args{};
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  return parse_signed_in_range<std::uint16_t>(text);
}

std::optional<std::int32_t> parse_option_int32(std::string_view text) {
  return parse_signed_in_range<std::int32_t>(text);
}

std::optional<std::uint64_t> parse_depth(std::string_view text) {
  // No minus is allowed: "-1" is refused, while "+12" gives 12.
  const auto m = parse_magnitude(text, false);
  if (!m) return std::nullopt;
  return m->value;
}

}  // namespace vantrel::shell
