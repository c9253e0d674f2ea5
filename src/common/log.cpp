#include "common/log.hpp"

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace vantrel::log {
namespace {

constexpr auto THRESHOLD = spdlog::level::info;

// Every logger holds this one sink, so redirecting is a single pointer swap under a lock and
// never touches a logger's sink list while another thread logs through it.
class DispatchSink final : public spdlog::sinks::sink {
 public:
  DispatchSink() {
    set_level(THRESHOLD);
    stdout_->set_formatter(std::make_unique<LineFormatter>(false));
    target_ = stdout_;
  }

  void log(const spdlog::details::log_msg& msg) override {
    if (msg.level < THRESHOLD) return;
    std::lock_guard lock(mutex_);
    target_->log(msg);
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    target_->flush();
  }
  // The line form is fixed; patterns and foreign formatters are ignored.
  void set_pattern(const std::string&) override {}
  void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  void set_colour(bool colour) {
    std::lock_guard lock(mutex_);
    stdout_->set_formatter(std::make_unique<LineFormatter>(colour));
  }

  std::shared_ptr<spdlog::sinks::sink> redirect(std::shared_ptr<spdlog::sinks::sink> sink) {
    if (!sink) {
      sink = stdout_;
    } else if (sink != stdout_) {
      sink->set_formatter(std::make_unique<LineFormatter>(false));
    }
    std::lock_guard lock(mutex_);
    std::swap(target_, sink);
    return sink;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<spdlog::sinks::sink> stdout_ = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> target_;
};

struct Registry {
  std::mutex mutex;
  std::shared_ptr<DispatchSink> sink = std::make_shared<DispatchSink>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  bool installed = false;
};

Registry& registry() {
  static Registry r;
  return r;
}

std::shared_ptr<spdlog::logger> logger_locked(Registry& r, std::string_view name) {
  auto it = r.loggers.find(name);
  if (it == r.loggers.end()) {
    auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sink);
    logger->set_level(THRESHOLD);
    it = r.loggers.emplace(std::string(name), std::move(logger)).first;
  }
  return it->second;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01, valid for the whole int64 range of
// microsecond time points (std::chrono::year stops at 32767).
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return " INFO";
    case spdlog::level::warn:
      return " WARN";
    default:
      return "ERROR";  // err and critical: there is no level above ERROR in our output
  }
}

std::string_view level_colour(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "\x1b[35m";  // purple
    case spdlog::level::debug:
      return "\x1b[34m";  // blue
    case spdlog::level::info:
      return "\x1b[32m";  // green
    case spdlog::level::warn:
      return "\x1b[33m";  // yellow
    default:
      return "\x1b[31m";  // red
  }
}

constexpr std::string_view RESET = "\x1b[0m";
// What a line holds besides its logger's name and its message (unescaped): time stamp, level, colours.
constexpr std::size_t LINE_FRAME_BYTES = 64;

void append(spdlog::memory_buf_t& dest, std::string_view text) {
  dest.append(text.data(), text.data() + text.size());
}

bool is_c1_lead(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

// Texts from the gateway reach messages verbatim: a line break or an escape sequence in them must
// not forge a line or drive the terminal, so control characters are written as escapes.
void append_escaped(spdlog::memory_buf_t& dest, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = is_c1_lead(text, i);
    if (c >= 0x20 && c != 0x7F && !c1) continue;
    append(dest, text.substr(plain, i - plain));
    if (c == '\n') {
      append(dest, "\\n");
    } else if (c == '\r') {
      append(dest, "\\r");
    } else if (c == '\t') {
      append(dest, "\\t");
    } else if (c1) {
      const auto cp = static_cast<unsigned char>(text[++i]);
      const char esc[] = {'\\', 'u', '0', '0', HEX[cp >> 4], HEX[cp & 0xF]};
      dest.append(esc, esc + sizeof esc);
    } else {
      const char esc[] = {'\\', 'x', HEX[c >> 4], HEX[c & 0xF]};
      dest.append(esc, esc + sizeof esc);
    }
    plain = i + 1;
  }
  append(dest, text.substr(plain));
}

}  // namespace

std::string format_utc_timestamp(std::chrono::sys_time<std::chrono::microseconds> time) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const std::int64_t us_of_day = (time - day).count();
  const Civil c = civil_from_days(day.time_since_epoch().count());
  const std::int64_t secs = us_of_day / 1'000'000;
  std::string out;
  if (c.year > 9999) {
    out += '+';
  } else if (c.year < 0) {
    out += '-';
  }
  const std::uint64_t abs_year = c.year < 0 ? 0 - static_cast<std::uint64_t>(c.year) : c.year;
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", abs_year, c.month,
                 c.day, secs / 3600, secs / 60 % 60, secs % 60, us_of_day % 1'000'000);
  return out;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  // The whole line at once: grown piece by piece, a long message would be copied again for its last byte.
  dest.reserve(dest.size() + LINE_FRAME_BYTES + msg.logger_name.size() + msg.payload.size());
  append(dest, format_utc_timestamp(std::chrono::floor<std::chrono::microseconds>(msg.time)));
  dest.push_back(' ');
  if (colour_) append(dest, level_colour(msg.level));
  append(dest, level_text(msg.level));
  if (colour_) append(dest, RESET);
  dest.push_back(' ');
  append(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
  append(dest, ": ");
  append_escaped(dest, std::string_view(msg.payload.data(), msg.payload.size()));
  dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>(colour_);
}

bool install(bool colour) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.installed) return false;
  r.installed = true;
  r.sink->set_colour(colour);
  // Anything that logs through spdlog's default logger lands in the same output and form.
  spdlog::set_default_logger(logger_locked(r, GUI_TARGET));
  return true;
}

spdlog::logger& target(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return *logger_locked(r, name);
}

void forward(std::string_view target_name, spdlog::level::level_enum level, std::string_view message) {
  if (level < THRESHOLD) return;
  target(target_name).log(level, "{}", message);
}

std::shared_ptr<spdlog::sinks::sink> redirect_for_tests(std::shared_ptr<spdlog::sinks::sink> sink) {
  return registry().sink->redirect(std::move(sink));
}

}  // namespace vantrel::log
