/*
 * Gathers every log message sent to an spdlog sink into memory, keeping two forms of each: a
 * structured record and the fully formatted line. Tests can then read these or wait on them.
 * CaptureSink keeps both lists behind one mutex. LogCapture shares that sink, installs it in its
 * constructor through log::redirect_for_tests, and hands the previous sink back in its destructor.
 * Each accessor copies data out under the sink's mutex. Each log() call wakes anything blocked in
 * wait_for.
 */
#include "support/log_capture.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <ostream>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include "common/log.hpp"

namespace vantrel::testing {

class CaptureSink final : public spdlog::sinks::sink {
 public:
  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    {
      std::lock_guard lock(mutex_);
      // With no formatter installed yet, buf stays empty and the stored line is an empty string,
      // but the record is still kept.
      if (formatter_) formatter_->format(msg, buf);
      records_.push_back({msg.level, std::string(msg.logger_name.data(), msg.logger_name.size()),
                          std::string(msg.payload.data(), msg.payload.size())});
      // records_ and lines_ are appended under the same lock, so index i of one always matches
      // index i of the other.
      lines_.emplace_back(buf.data(), buf.size());
    }
    // Notified after the lock is released, so woken waiters do not at once block on the mutex that
    // log() still holds.
    changed_.notify_all();
  }
  void flush() override {}
  // The pattern is ignored; output lines are shaped only by the formatter passed to set_formatter.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    std::lock_guard lock(mutex_);
    formatter_ = std::move(formatter);
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::unique_ptr<spdlog::formatter> formatter_;
  std::vector<LogRecord> records_;
  std::vector<std::string> lines_;
};

namespace {

// Every field must match exactly; a message that merely contains the text does not count.
bool has(const std::vector<LogRecord>& records, spdlog::level::level_enum level, std::string_view target,
         std::string_view message) {
  return std::any_of(records.begin(), records.end(), [&](const LogRecord& r) {
    return r.level == level && r.target == target && r.message == message;
  });
}

}  // namespace

void PrintTo(const LogRecord& record, std::ostream* os) {
  const auto level = spdlog::level::to_string_view(record.level);
  *os << std::string_view(level.data(), level.size()) << ' ' << record.target << ": " << record.message;
}

LogCapture::LogCapture() : sink_(std::make_shared<CaptureSink>()) {
  previous_ = log::redirect_for_tests(sink_);
}

LogCapture::~LogCapture() { log::redirect_for_tests(previous_); }

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(sink_->mutex_);
  return sink_->records_;
}

std::vector<std::string> LogCapture::messages(spdlog::level::level_enum level) const {
  std::vector<std::string> out;
  std::lock_guard lock(sink_->mutex_);
  for (const auto& r : sink_->records_) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

std::vector<std::string> LogCapture::messages(spdlog::level::level_enum level,
                                              std::string_view target) const {
  std::vector<std::string> out;
  std::lock_guard lock(sink_->mutex_);
  for (const auto& r : sink_->records_) {
    if (r.level == level && r.target == target) out.push_back(r.message);
  }
  return out;
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->mutex_);
  return sink_->lines_;
}

bool LogCapture::contains(spdlog::level::level_enum level, std::string_view target,
                          std::string_view message) const {
  std::lock_guard lock(sink_->mutex_);
  return has(sink_->records_, level, target, message);
}

bool LogCapture::wait_for(std::function<bool(const std::vector<LogRecord>&)> done,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(sink_->mutex_);
  // The predicate runs before the first wait, so an already captured record returns true at once.
  // Spurious wakeups are rechecked, and on timeout the predicate's last result is returned.
  return sink_->changed_.wait_for(lock, timeout, [&] { return done(sink_->records_); });
}

bool LogCapture::wait_for_message(spdlog::level::level_enum level, std::string_view target,
                                  std::string_view message, std::chrono::milliseconds timeout) const {
  return wait_for([&](const std::vector<LogRecord>& records) { return has(records, level, target, message); },
                  timeout);
}

// Both lists are cleared together so they stay the same length.
void LogCapture::clear() {
  std::lock_guard lock(sink_->mutex_);
  sink_->records_.clear();
  sink_->lines_.clear();
}

}  // namespace vantrel::testing
