#pragma once
// Captures log records in memory for the life of the object, so a test can assert log lines.
//
// Flow: create a LogCapture before the code under test logs (one at a time per process), then
// read records()/messages() or block on wait_for() for lines written by other threads. On
// destruction every target writes where it wrote before. Records pass the same INFO threshold as
// real output: a DEBUG line is never captured. All members are safe to call from any thread.
//
//   vantrel::testing::LogCapture logs;
//   run_something();
//   EXPECT_TRUE(logs.wait_for_message(spdlog::level::warn, "vantrel::ibkr", "IBKR depth stream ended",
//                                     std::chrono::seconds(2)));
//   EXPECT_THAT(logs.messages(spdlog::level::err), ::testing::Contains("Auto-connect failed: boom"));
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

namespace vantrel::testing {

struct LogRecord {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;

  bool operator==(const LogRecord&) const = default;
};

// Prints as `INFO vantrel_gui: text` in GoogleTest failure messages.
void PrintTo(const LogRecord& record, std::ostream* os);

class CaptureSink;

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every record so far, oldest first.
  std::vector<LogRecord> records() const;
  // The messages of one level (of every target, or of one target), oldest first.
  std::vector<std::string> messages(spdlog::level::level_enum level) const;
  std::vector<std::string> messages(spdlog::level::level_enum level, std::string_view target) const;
  // The records as complete output lines (time stamp, padded level, target, message, no colour).
  std::vector<std::string> lines() const;
  // Whether a record with exactly this level, target and message has been captured.
  bool contains(spdlog::level::level_enum level, std::string_view target, std::string_view message) const;

  // Blocks until `done(records)` holds or `timeout` passes; returns the last outcome of `done`.
  // `done` runs under the capture's lock: it must not log.
  bool wait_for(std::function<bool(const std::vector<LogRecord>&)> done,
                std::chrono::milliseconds timeout) const;
  // wait_for() with contains() as the condition.
  bool wait_for_message(spdlog::level::level_enum level, std::string_view target, std::string_view message,
                        std::chrono::milliseconds timeout) const;

  // Forgets what was captured so far.
  void clear();

 private:
  std::shared_ptr<CaptureSink> sink_;
  std::shared_ptr<spdlog::sinks::sink> previous_;
};

}  // namespace vantrel::testing
