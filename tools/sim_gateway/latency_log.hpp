#pragma once
// Load mode's record of tagged rows: "<seq> <send time, steady clock ns>" lines shared by every connection.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace vantrel::sim {

class LatencyLog {
 public:
  // An empty path records nothing.
  explicit LatencyLog(const std::string& path);
  ~LatencyLog();
  LatencyLog(const LatencyLog&) = delete;
  LatencyLog& operator=(const LatencyLog&) = delete;

  bool failed(const std::string& path) const { return !path.empty() && !file_; }
  // Sequence numbers are unique across connections, so one file serves several clients.
  std::uint64_t next_seq() { return ++seq_; }
  void record(std::uint64_t seq, std::int64_t ns);
  void flush();

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  std::atomic<std::uint64_t> seq_{0};
};

std::int64_t steady_now_ns();

}  // namespace vantrel::sim
