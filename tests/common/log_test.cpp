/*
 * Tests the log module. LineFormatter writes a UTC stamp, a five-character level name, the target
 * and the message, then a newline; the level can be wrapped in a colour sequence, and control
 * characters in the message are escaped. The logging calls drop everything below info, and forward
 * passes foreign records through unformatted. LogCapture collects records, and a nested capture
 * takes over until it is destroyed. install succeeds at most once, and output goes only to
 * standard output.
 */
#include "common/log.hpp"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace vantrel {
namespace {

using namespace std::chrono;
using spdlog::level::level_enum;
using ::testing::MatchesRegex;
using vantrel::testing::LogCapture;
using vantrel::testing::LogRecord;

// POSIX extended regex (gmock's MatchesRegex) of the time stamp and its blank.
constexpr const char* STAMP_RE = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{6}Z ";

// Builds a spdlog record by hand, so formatting can be tested at a fixed time without any sink.
std::string format_line(bool colour, level_enum level, std::string_view target, std::string_view message,
                        system_clock::time_point time) {
  // The source location is filled in only to show that the formatter leaves it out.
  spdlog::details::log_msg msg(time, spdlog::source_loc{"file.cpp", 42, "fn"}, target, level, message);
  spdlog::memory_buf_t buf;
  log::LineFormatter(colour).format(msg, buf);
  return std::string(buf.data(), buf.size());
}

system_clock::time_point sample_time() {
  // The 123456789 ns prints as .123456, showing truncation.
  return sys_days{year{2026} / March / 2} + 14h + 5min + 9s + 123456789ns;
}

TEST(CommonLogFormat, WritesEachLevelInItsFixedFormWithAndWithoutColour) {
  struct Case {
    const char* name;
    level_enum level;
    const char* plain;
    const char* coloured;
  };
  // Names are padded to five characters, so INFO and WARN get a leading blank, and critical prints
  // as ERROR.
  const Case cases[] = {
      {"trace", spdlog::level::trace, "TRACE", "\x1b[35mTRACE\x1b[0m"},
      {"debug", spdlog::level::debug, "DEBUG", "\x1b[34mDEBUG\x1b[0m"},
      {"info", spdlog::level::info, " INFO", "\x1b[32m INFO\x1b[0m"},
      {"warn", spdlog::level::warn, " WARN", "\x1b[33m WARN\x1b[0m"},
      {"error", spdlog::level::err, "ERROR", "\x1b[31mERROR\x1b[0m"},
      {"critical shows as error", spdlog::level::critical, "ERROR", "\x1b[31mERROR\x1b[0m"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Nanoseconds are cut, not rounded, to microseconds; source location never appears.
    EXPECT_EQ(format_line(false, tc.level, "vantrel::ibkr", "hello {} world", sample_time()),
              std::string("2026-03-02T14:05:09.123456Z ") + tc.plain + " vantrel::ibkr: hello {} world\n");
    EXPECT_EQ(format_line(true, tc.level, "vantrel_gui", "x", sample_time()),
              std::string("2026-03-02T14:05:09.123456Z ") + tc.coloured + " vantrel_gui: x\n");
  }
}

TEST(CommonLogFormat, LineOfTheCurrentTimeMatchesTheFormPerLevel) {
  struct Case {
    const char* name;
    level_enum level;
    const char* plain_re;
    const char* colour_re;
  };
  // In these POSIX patterns "[[]" matches a literal '[' after the escape byte, which matches
  // itself.
  const Case cases[] = {
      {"trace", spdlog::level::trace, "TRACE", "\x1b[[]35mTRACE\x1b[[]0m"},
      {"debug", spdlog::level::debug, "DEBUG", "\x1b[[]34mDEBUG\x1b[[]0m"},
      {"info", spdlog::level::info, " INFO", "\x1b[[]32m INFO\x1b[[]0m"},
      {"warn", spdlog::level::warn, " WARN", "\x1b[[]33m WARN\x1b[[]0m"},
      {"error", spdlog::level::err, "ERROR", "\x1b[[]31mERROR\x1b[[]0m"},
  };
  const std::string stamp = STAMP_RE;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The current time varies, so only the stamp's shape is checked.
    const auto now = system_clock::now();
    EXPECT_THAT(format_line(false, tc.level, "glib", "m", now),
                MatchesRegex(stamp + tc.plain_re + " glib: m\n"));
    EXPECT_THAT(format_line(true, tc.level, "glib", "m", now),
                MatchesRegex(stamp + tc.colour_re + " glib: m\n"));
  }
}

TEST(CommonLogFormat, TimestampIsUtcWithSixFractionDigitsAndSignedLongYears) {
  struct Case {
    const char* name;
    sys_time<microseconds> time;
    const char* expected;
  };
  // One microsecond before the epoch prints as the previous day. Years below 1000 are zero-padded
  // to four digits, and years past 9999 get a leading '+'.
  const Case cases[] = {
      {"epoch", sys_time<microseconds>{}, "1970-01-01T00:00:00.000000Z"},
      {"sample", floor<microseconds>(sample_time()), "2026-03-02T14:05:09.123456Z"},
      {"leap day", sys_days{year{2024} / February / 29} + 23h + 59min + 59s + 999999us,
       "2024-02-29T23:59:59.999999Z"},
      {"just before epoch", sys_time<microseconds>{} - 1us, "1969-12-31T23:59:59.999999Z"},
      {"small year padded", sys_days{year{987} / January / 5} + 1h, "0987-01-05T01:00:00.000000Z"},
      {"last four-digit year", sys_days{year{9999} / December / 31} + 23h + 59min + 59s + 999999us,
       "9999-12-31T23:59:59.999999Z"},
      {"year 10000", sys_days{year{10000} / January / 1} + 0us, "+10000-01-01T00:00:00.000000Z"},
      {"year 20000", sys_days{year{20000} / July / 4} + 12h + 7us, "+20000-07-04T12:00:00.000007Z"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(log::format_utc_timestamp(tc.time), tc.expected);
  }
}

TEST(CommonLogFormat, ControlCharactersInTheMessageAreEscapedSoOneRecordStaysOneLine) {
  struct Case {
    const char* name;
    std::string message;
    const char* expected;
  };
  const Case cases[] = {
      {"forged line", "bad\r\n2026-01-01T00:00:00.000000Z ERROR vantrel_gui: fake",
       "bad\\r\\n2026-01-01T00:00:00.000000Z ERROR vantrel_gui: fake"},
      {"terminal escape", "name \x1b[2J\x1b]0;title\x07", "name \\x1b[2J\\x1b]0;title\\x07"},
      {"tab, NUL and DEL", std::string("a\tb\0c\x7f", 6), "a\\tb\\x00c\\x7f"},
      {"C1 control (CSI) in UTF-8",
       "x\xc2\x9b"
       "2Jy",
       "x\\u009b2Jy"},
      {"other non-ASCII stays", "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x94 \\n {}",
       "caf\xc3\xa9 \xc2\xa0 \xe2\x80\x94 \\n {}"},
      {"lone lead byte at the end", "end\xc2", "end\xc2"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(format_line(false, spdlog::level::err, "vantrel::ibkr", tc.message, sample_time()),
              std::string("2026-03-02T14:05:09.123456Z ERROR vantrel::ibkr: ") + tc.expected + "\n");
  }
}

TEST(CommonLogThreshold, RecordsBelowInfoAreNeverWritten) {
  LogCapture logs;
  log::ibkr().trace("t");
  log::ibkr().debug("receiver gone {}", "ABC");
  log::target("fresh_target").debug("d");
  // Forwarded records pass the same info threshold.
  log::forward("gtk", spdlog::level::debug, "forwarded debug");
  // Even a caller lowering its logger's level cannot get DEBUG through.
  log::target("lowered").set_level(spdlog::level::trace);
  log::target("lowered").debug("still hidden");
  log::ibkr().info("shown {}", 1);
  // Only the info record survives, with its argument substituted, so "shown {}" with 1 gives
  // "shown 1".
  EXPECT_THAT(logs.records(),
              ::testing::ElementsAre(LogRecord{spdlog::level::info, "vantrel::ibkr", "shown 1"}));
}

TEST(CommonLogForward, ForeignRecordKeepsItsTargetAndTextVerbatim) {
  LogCapture logs;
  // Unlike the formatting calls, forward substitutes nothing, so "{} {:x}" stays literal.
  log::forward("WebKit", spdlog::level::warn, "odd {} {:x} text");
  log::forward("Gtk", spdlog::level::err, "broken");
  EXPECT_THAT(logs.records(),
              ::testing::ElementsAre(LogRecord{spdlog::level::warn, "WebKit", "odd {} {:x} text"},
                                     LogRecord{spdlog::level::err, "Gtk", "broken"}));
  ASSERT_EQ(logs.lines().size(), 2u);
  // The patterns "[{]" and "[}]" match literal braces.
  EXPECT_THAT(logs.lines()[0],
              MatchesRegex(STAMP_RE + std::string(" WARN WebKit: odd [{][}] [{]:x[}] text\n")));
}

TEST(CommonLogCapture, InnerCaptureTakesOverAndGivesBackOnDestruction) {
  LogCapture outer;
  log::gui().info("one");
  {
    LogCapture inner;
    log::gui().info("two");
    EXPECT_EQ(inner.messages(spdlog::level::info), std::vector<std::string>{"two"});
  }
  log::gui().warn("three");
  // messages filters by level and, optionally, by target; contains also matches the target.
  EXPECT_EQ(outer.messages(spdlog::level::info, "vantrel_gui"), std::vector<std::string>{"one"});
  EXPECT_EQ(outer.messages(spdlog::level::warn), std::vector<std::string>{"three"});
  EXPECT_TRUE(outer.contains(spdlog::level::warn, "vantrel_gui", "three"));
  EXPECT_FALSE(outer.contains(spdlog::level::warn, "vantrel::ibkr", "three"));
  outer.clear();
  EXPECT_TRUE(outer.records().empty());
}

TEST(CommonLogCapture, WaitForSeesLinesFromOtherThreadsAndTimesOut) {
  LogCapture logs;
  // Nothing matches, so the wait returns false after about 20 ms.
  EXPECT_FALSE(logs.wait_for_message(spdlog::level::info, "vantrel_gui", "never", milliseconds(20)));

  constexpr int THREADS = 4;
  constexpr int EACH = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([t] {
      // Odd threads log to the ibkr target and even ones to the gui target; each message is
      // "<thread>:<index>".
      for (int i = 0; i < EACH; ++i) log::target(t % 2 ? "vantrel::ibkr" : "vantrel_gui").info("{}:{}", t, i);
    });
  }
  const bool all =
      logs.wait_for([](const std::vector<LogRecord>& r) { return r.size() == THREADS * EACH; }, seconds(10));
  for (auto& th : threads) th.join();
  ASSERT_TRUE(all);
  EXPECT_TRUE(logs.contains(spdlog::level::info, "vantrel::ibkr", "3:249"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "vantrel_gui", "0:0"));
  // Each thread's lines stay in its own order.
  std::vector<int> next(THREADS, 0);
  for (const auto& r : logs.records()) {
    // next[t] is the index expected next from thread t, so any reordering within one thread fails.
    const int t = std::stoi(r.message.substr(0, r.message.find(':')));
    EXPECT_EQ(std::stoi(r.message.substr(r.message.find(':') + 1)), next[t]++);
  }
}

TEST(CommonLogInstall, SecondInstallIsRefused) {
  (void)log::install(false);
  // Once any install has happened, later calls fail whatever the colour flag.
  EXPECT_FALSE(log::install(false));
  EXPECT_FALSE(log::install(true));
}

TEST(CommonLogOutput, WritesOneLineToStandardOutputOnly) {
  (void)log::install(false);  // plain, whichever test installs first
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  log::gui().info("Starting {}", "up");
  log::ibkr().debug("hidden");
  spdlog::warn("through the default logger");
  // The debug line is dropped, and the warn sent through spdlog's default logger appears under the
  // vantrel_gui target.
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(out, MatchesRegex(STAMP_RE + std::string(" INFO vantrel_gui: Starting up\n") + STAMP_RE +
                                std::string(" WARN vantrel_gui: through the default logger\n")));
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace vantrel
