/*
 * Writes one line per tagged row to a file opened at construction, with a mutex around each write
 * and flush because sessions on several I/O threads share the log; with no file every call returns
 * at once.
 */
#include "latency_log.hpp"

#include <chrono>
#include <cinttypes>

namespace vantrel::sim {

LatencyLog::LatencyLog(const std::string& path) {
  if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
}

LatencyLog::~LatencyLog() {
  if (file_) std::fclose(file_);
}

void LatencyLog::record(std::uint64_t seq, std::int64_t ns) {
  if (!file_) return;
  std::lock_guard lock(mu_);
  std::fprintf(file_, "%" PRIu64 " %" PRId64 "\n", seq, ns);
}

void LatencyLog::flush() {
  if (!file_) return;
  std::lock_guard lock(mu_);
  std::fflush(file_);
}

std::int64_t steady_now_ns() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vantrel::sim
