/*
 * Tests the shell's command-line parser and the option definition it is built from. parse hands a
 * word list to parse_args with argv[0] prepended, capturing standard output and error. The table
 * test compares each Args field with the expected value and requires both streams to stay empty.
 * The cases show that any value failing its format or range check, and any rejection by the parser
 * itself, gives all defaults instead of a partial result. The definition tests read the options
 * back from args_command in order, and check that each default text parses back to its default
 * constant.
 */
#include "shell/cli.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel::shell {
namespace {

// Starts from a default Args and applies one change, so each expected value differs from the
// defaults only in the fields its lambda sets.
Args with(std::function<void(Args&)> change) {
  Args a;
  change(a);
  return a;
}

// Runs the parser on `words` (argv[0] added) with standard output and error captured.
struct Parsed {
  Args args;
  std::string out;
  std::string err;
};
Parsed parse(const std::vector<std::string>& words) {
  // argv[0] for parse_args. The rest of argv holds only c_str pointers into words, which outlives
  // the call.
  std::vector<const char*> argv{"/usr/bin/vantrel"};
  for (const auto& w : words) argv.push_back(w.c_str());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Parsed p;
  // Both captures started just above are read back right after the call, so anything the parser
  // prints ends up in out and err.
  p.args = parse_args(static_cast<int>(argv.size()), argv.data());
  p.out = ::testing::internal::GetCapturedStdout();
  p.err = ::testing::internal::GetCapturedStderr();
  return p;
}

TEST(ShellCliParse, CommandLinesGiveTheirArgsOrAllDefaultsSilently) {
  const Args defaults;
  struct Case {
    const char* name;
    std::vector<std::string> words;
    Args expected;
  };
  // Port accepts 0 through 65535 with an optional sign, so "-0" gives 0 while "-1" and "65536"
  // fall back to defaults. Client id and rows take any int32. Depth takes 0 through UINT64_MAX and
  // rejects every minus sign, even "-0". Blanks, hex, fractions and exponents fail for every
  // number, and leading zeros read as decimal, so "010" is 10.
  const Case cases[] = {
      {"no arguments", {}, defaults},
      {"symbol kept as typed", {"abc"}, with([](Args& a) { a.symbol = "abc"; })},
      {"empty symbol", {""}, with([](Args& a) { a.symbol = ""; })},
      {"unicode symbol",
       {"\xC3\x84"
        "BC"},
       with([](Args& a) {
         // The literal is split because a hex escape takes every hex digit that follows it.
         // Unsplit, the B and C would be read as part of the escape.
         a.symbol =
             "\xC3\x84"
             "BC";
       })},
      {"every option",
       {"ABC", "--host", "10.1.2.3", "--port", "7497", "--client-id", "7", "--ibkr-rows", "20", "--depth",
        "30"},
       with([](Args& a) {
         a.symbol = "ABC";
         a.host = "10.1.2.3";
         a.port = 7497;
         a.client_id = 7;
         a.ibkr_rows = 20;
         a.depth = 30;
       })},
      {"options before the symbol", {"--port", "4002", "XYZ"}, with([](Args& a) {
         a.symbol = "XYZ";
         a.port = 4002;
       })},
      {"value attached with =", {"--port=7497"}, with([](Args& a) { a.port = 7497; })},
      {"empty host", {"--host", ""}, with([](Args& a) { a.host = ""; })},
      // port
      {"port 65535", {"--port", "65535"}, with([](Args& a) { a.port = 65535; })},
      {"port 0", {"--port", "0"}, with([](Args& a) { a.port = 0; })},
      {"port with plus", {"--port", "+80"}, with([](Args& a) { a.port = 80; })},
      {"port minus zero", {"--port", "-0"}, with([](Args& a) { a.port = 0; })},
      {"port leading zeros are decimal", {"--port", "0010"}, with([](Args& a) { a.port = 10; })},
      {"port 65536", {"--port", "65536"}, defaults},
      {"port -1", {"--port", "-1"}, defaults},
      {"port huge", {"--port", "99999999999999999999999"}, defaults},
      {"port hex", {"--port", "0x10"}, defaults},
      {"port empty", {"--port", ""}, defaults},
      {"port empty after =", {"--port="}, defaults},
      {"port leading blank", {"--port", " 80"}, defaults},
      {"port trailing blank", {"--port", "80 "}, defaults},
      {"port fraction", {"--port", "80.0"}, defaults},
      {"port exponent", {"--port", "1e3"}, defaults},
      {"port sign only", {"--port", "+"}, defaults},
      {"port two signs", {"--port", "+-1"}, defaults},
      // client id and rows
      {"client id 0", {"--client-id", "0"}, with([](Args& a) { a.client_id = 0; })},
      {"client id negative", {"--client-id", "-5"}, with([](Args& a) { a.client_id = -5; })},
      {"client id int32 min", {"--client-id", "-2147483648"}, with([](Args& a) { a.client_id = INT32_MIN; })},
      {"client id int32 max", {"--client-id", "2147483647"}, with([](Args& a) { a.client_id = INT32_MAX; })},
      {"client id below int32", {"--client-id", "-2147483649"}, defaults},
      {"client id above int32", {"--client-id", "2147483648"}, defaults},
      {"client id octal-looking is decimal", {"--client-id", "010"}, with([](Args& a) { a.client_id = 10; })},
      {"negative rows stay", {"--ibkr-rows", "-3"}, with([](Args& a) { a.ibkr_rows = -3; })},
      {"rows fraction", {"--ibkr-rows", "2.5"}, defaults},
      // depth
      {"depth 0 stays 0", {"--depth", "0"}, with([](Args& a) { a.depth = 0; })},
      {"depth +7", {"--depth", "+7"}, with([](Args& a) { a.depth = 7; })},
      {"depth uint64 max", {"--depth", "18446744073709551615"}, with([](Args& a) { a.depth = UINT64_MAX; })},
      {"depth above uint64", {"--depth", "18446744073709551616"}, defaults},
      {"depth -3", {"--depth", "-3"}, defaults},
      {"depth -0", {"--depth", "-0"}, defaults},
      {"depth 1.5", {"--depth", "1.5"}, defaults},
      {"depth leading blank", {"--depth", " 7"}, defaults},
      {"depth trailing blank", {"--depth", "7 "}, defaults},
      {"depth hex", {"--depth", "0x10"}, defaults},
      {"depth empty", {"--depth", ""}, defaults},
      // rejections of the parser itself
      {"--help", {"ABC", "--help"}, defaults},
      {"-h", {"-h"}, defaults},
      {"version request", {"--version"}, defaults},
      {"unknown option", {"--verbose"}, defaults},
      {"short option form", {"-p", "7497"}, defaults},
      {"second positional", {"ABC", "DEF"}, defaults},
      {"missing value", {"--port"}, defaults},
      {"bad value discards a good symbol", {"ABC", "--port", "abc"}, defaults},
      {"unknown option discards good values", {"ABC", "--port", "7497", "--bogus"}, defaults},
      {"invalid UTF-8 symbol", {"AB\xFF"}, defaults},
      {"invalid UTF-8 host", {"--host", "\xC0\xAF"}, defaults},
  };
  // Each field is compared on its own, so a failure names the field. Empty out and err show that
  // even --help, --version and the rejected cases print nothing.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Parsed p = parse(tc.words);
    EXPECT_EQ(p.args.symbol, tc.expected.symbol);
    EXPECT_EQ(p.args.host, tc.expected.host);
    EXPECT_EQ(p.args.port, tc.expected.port);
    EXPECT_EQ(p.args.client_id, tc.expected.client_id);
    EXPECT_EQ(p.args.ibkr_rows, tc.expected.ibkr_rows);
    EXPECT_EQ(p.args.depth, tc.expected.depth);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
  }
}

// The table test compares against a default-constructed Args. This test pins what those defaults
// are, so a changed default fails here instead of passing unnoticed there.
TEST(ShellCliParse, BuiltInDefaults) {
  const Args a = parse({}).args;
  EXPECT_FALSE(a.symbol.has_value());
  EXPECT_EQ(a.host, "127.0.0.1");
  EXPECT_EQ(a.port, 30401);
  EXPECT_EQ(a.client_id, 1100);
  EXPECT_EQ(a.ibkr_rows, 10);
  EXPECT_EQ(a.depth, 15u);
}

// Checks the app name and description, help as -h and --help with no help-all option, and then
// every other option in declaration order.
TEST(ShellCliDefinition, NamesValueNamesHelpTextsAndDefaultsInOrder) {
  const auto app = args_command();
  EXPECT_EQ(app->get_name(), "vantrel");
  EXPECT_EQ(app->get_description(), "Level II market depth viewer");

  const CLI::Option* help = app->get_help_ptr();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->get_snames(), std::vector<std::string>{"h"});
  EXPECT_EQ(help->get_lnames(), std::vector<std::string>{"help"});
  EXPECT_EQ(app->get_help_all_ptr(), nullptr);

  struct Case {
    const char* name;  // long name, or the positional's name
    bool positional;
    const char* value_name;
    const char* help;
    const char* default_text;
  };
  const Case cases[] = {
      {"symbol", true, "SYMBOL", "Stock symbol (e.g. ABAT). Optional for GUI \xE2\x80\x94 prompts if omitted",
       ""},
      {"host", false, "HOST", "IBKR host", "127.0.0.1"},
      {"port", false, "PORT", "IBKR port", "30401"},
      {"client-id", false, "CLIENT_ID", "IBKR client ID", "1100"},
      {"ibkr-rows", false, "IBKR_ROWS", "Number of depth rows to request from IBKR", "10"},
      {"depth", false, "DEPTH", "Initial display depth (runtime-adjustable with +/- keys)", "15"},
  };
  std::vector<const CLI::Option*> options;
  // Help is left out so the remaining options line up with cases by position. The size assertion
  // guards that indexing.
  for (const CLI::Option* o : app->get_options()) {
    if (o != help) options.push_back(o);
  }
  ASSERT_EQ(options.size(), std::size(cases));
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Case& tc = cases[i];
    SCOPED_TRACE(tc.name);
    const CLI::Option* o = options[i];
    if (tc.positional) {
      EXPECT_TRUE(o->get_lnames().empty());
      // A positional has no long name, and get_name(true) gives its positional name.
      EXPECT_EQ(o->get_name(true), tc.name);
    } else {
      EXPECT_EQ(o->get_lnames(), std::vector<std::string>{tc.name});
    }
    // No option has a short name. Each takes exactly one value and is optional, and the symbol's
    // default text is empty because it has no default.
    EXPECT_TRUE(o->get_snames().empty());
    EXPECT_EQ(o->get_type_name(), tc.value_name);
    EXPECT_EQ(o->get_description(), tc.help);
    EXPECT_EQ(o->get_default_str(), tc.default_text);
    EXPECT_EQ(o->get_expected_min(), 1);
    EXPECT_EQ(o->get_expected_max(), 1);
    EXPECT_FALSE(o->get_required());
  }
}

// Each default text function must return the same object on every call, equal to what its init
// function builds. Parsing that text with the option's own rule must give back the default
// constant, so the help text and the real default cannot drift apart.
TEST(ShellCliDefinition, DefaultTextsAreRenderedOnceAndPassTheirOwnRules) {
  struct Case {
    const char* name;
    const std::string& (*text)();
    std::string (*init)();
  };
  const Case cases[] = {
      {"port", default_port_text, init_default_port_text},
      {"client id", default_client_id_text, init_default_client_id_text},
      {"ibkr rows", default_ibkr_rows_text, init_default_ibkr_rows_text},
      {"depth", default_depth_text, init_default_depth_text},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(&tc.text(), &tc.text());  // one object per process
    EXPECT_EQ(tc.text(), tc.init());
  }
  // Port and depth have parsers of their own, while client id and rows share the int32 parser.
  EXPECT_EQ(parse_port(default_port_text()), DEFAULT_PORT);
  EXPECT_EQ(parse_option_int32(default_client_id_text()), DEFAULT_CLIENT_ID);
  EXPECT_EQ(parse_option_int32(default_ibkr_rows_text()), DEFAULT_IBKR_ROWS);
  EXPECT_EQ(parse_depth(default_depth_text()), DEFAULT_DEPTH);
}

}  // namespace
}  // namespace vantrel::shell
