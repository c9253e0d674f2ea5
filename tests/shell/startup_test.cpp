/*
 * Tests how the shell decides on coloured output from NO_COLOR and what start_up writes and
 * returns. The fixture saves and restores NO_COLOR around each test. start_up cases each run in a
 * forked child that compares captured stdout, stderr and the returned Args with the expected ones
 * and reports through its exit code. A final case installs the logger before start_up, so
 * start_up's own installation is refused and must end the process with code 101.
 */
#include "shell/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/log.hpp"

namespace vantrel::shell {
namespace {

// Restores NO_COLOR as the test found it.
class ShellStartupColour : public ::testing::Test {
 protected:
  void SetUp() override {
    // saved_ stays empty when NO_COLOR is unset, so TearDown unsets it again instead of leaving a
    // case's value behind.
    if (const char* v = std::getenv("NO_COLOR")) saved_ = v;
  }
  void TearDown() override { set_no_color(saved_); }
  static void set_no_color(const std::optional<std::string>& value) {
    if (value) {
      ::setenv("NO_COLOR", value->c_str(), 1);
    } else {
      ::unsetenv("NO_COLOR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(ShellStartupColour, OnUnlessNoColorIsSetToValidNonEmptyText) {
  struct Case {
    const char* name;
    std::optional<std::string> no_color;
    bool colour;
  };
  // Colour stays on when NO_COLOR is unset, empty, or not valid UTF-8. Any valid non-empty text
  // turns it off, even "0", "false" or a single blank.
  const Case cases[] = {
      {"unset", std::nullopt, true},
      {"empty", "", true},
      {"not valid UTF-8", "\xFF\xFE", true},
      {"truncated UTF-8", "a\xE2\x80", true},
      {"1", "1", false},
      {"the word false", "false", false},
      {"0", "0", false},
      {"a blank", " ", false},
      {"non-ASCII but valid", "\xC3\xA9", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // colour_from_env reads the process environment, so the variable must be set before that call.
    set_no_color(tc.no_color);
    EXPECT_EQ(colour_from_env(), tc.colour);
    // Both the environment reader and the pure value function are held to the same answer for
    // every case.
    EXPECT_EQ(colour_from_value(tc.no_color ? std::optional<std::string_view>(*tc.no_color) : std::nullopt),
              tc.colour);
  }
}

// The logger can be installed once per process, so each start-up runs in a child process. The child
// checks what start_up returned and wrote, reports any mismatch on stderr and exits 0 only if all held.
struct StartUpCase {
  const char* name;
  std::vector<std::string> words;
  std::optional<std::string> no_color;
  Args expected;
  bool colour;
};

// Runs in the death test's child process and never returns. The exit code carries the verdict, and
// stderr carries the reasons.
[[noreturn]] void run_start_up_child(const StartUpCase& tc) {
  if (tc.no_color) {
    ::setenv("NO_COLOR", tc.no_color->c_str(), 1);
  } else {
    ::unsetenv("NO_COLOR");
  }
  // The program path comes first, as argv[0], so argc counts it. For {"ABC", "--port", "7497"},
  // start_up gets argc 4 with argv[4] null.
  std::vector<std::string> words{"/usr/bin/vantrel"};
  words.insert(words.end(), tc.words.begin(), tc.words.end());
  std::vector<char*> argv;
  // The pointers into words stay valid because words is not resized after this loop.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const Args args = start_up(static_cast<int>(words.size()), argv.data());
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();

  // POSIX extended regex, as gmock's MatchesRegex takes it.
  const std::string level = tc.colour ? "\x1b[[]32m INFO\x1b[[]0m" : " INFO";
  // "[[]" is a bracket expression for a literal '[' in POSIX ERE. The timestamp must have six
  // fractional digits and a Z, and stdout must be exactly this one line, newline included.
  const auto line =
      ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{6}Z " + level +
                              " vantrel_gui: Starting Vantrel GUI [(]GTK WebKit[)]\n");
  bool ok = true;
  if (!::testing::Value(out, line)) {
    std::fprintf(stderr, "stdout was [%s]\n", out.c_str());
    ok = false;
  }
  if (!err.empty()) {
    std::fprintf(stderr, "stderr was [%s]\n", err.c_str());
    ok = false;
  }
  // On a mismatch, every compared field is printed so the failing case can be read from stderr.
  if (!(args == tc.expected)) {
    std::fprintf(stderr, "args: symbol=%s host=%s port=%u client_id=%d rows=%d depth=%llu\n",
                 args.symbol ? args.symbol->c_str() : "(none)", args.host.c_str(), args.port, args.client_id,
                 args.ibkr_rows, static_cast<unsigned long long>(args.depth));
    ok = false;
  }
  // _Exit need not flush stdio buffers, so stderr is flushed first or the diagnostics could be
  // lost.
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors, leaving only the exit code for EXPECT_EXIT
  // to judge.
  std::_Exit(ok ? 0 : 1);
}

TEST(ShellStartUp, WritesOnlyTheStartUpLineAndHandsOnTheArgs) {
  // The threadsafe style re-runs the test binary for each death test, so each child starts with no
  // logger installed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Args accepted;
  accepted.symbol = "ABC";
  accepted.port = 7497;
  // For help, version, an unknown option and a bad value, start_up is expected to return default
  // Args and write nothing but the start-up line.
  const StartUpCase cases[] = {
      {"accepted command line, plain", {"ABC", "--port", "7497"}, "1", accepted, false},
      {"help request, plain", {"--help"}, "false", Args{}, false},
      {"unknown option, coloured", {"ABC", "--port", "7497", "--verbose"}, std::nullopt, Args{}, true},
      {"bad value, coloured (empty NO_COLOR)", {"ABC", "--port", "abc"}, "", Args{}, true},
      {"version request, coloured (NO_COLOR not UTF-8)", {"--version"}, "\xFF", Args{}, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The empty regex accepts any stderr, so the exit code alone decides each case.
    EXPECT_EXIT(run_start_up_child(tc), ::testing::ExitedWithCode(0), "");
  }
}

TEST(ShellStartUp, RefusedLoggerInstallationIsFatalWithExitCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  char program[] = "/usr/bin/vantrel";
  char* argv[] = {program, nullptr};
  // The first install takes the process's one slot. start_up's own install is then refused, and
  // the child must exit 101 with exactly that one stderr line.
  EXPECT_EXIT(
      {
        (void)log::install(false);
        (void)start_up(1, argv);
      },
      ::testing::ExitedWithCode(101), "^Unable to install global subscriber\n$");
}

}  // namespace
}  // namespace vantrel::shell
