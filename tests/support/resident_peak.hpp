#pragma once
// How much this process's resident size rose at its peak over a stretch of a test: for faults where an
// answer or a text is held whole, which shows as memory and nowhere else. The bounds such tests set are
// several times what the code needs and far below what the fault takes, so no machine's noise decides them.
// Sanitizers keep freed blocks resident (ASan's quarantine) or map their own shadow, so the measure means
// nothing there: such tests skip.
#include <fstream>
#include <optional>
#include <string>

namespace vantrel::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool RESIDENT_PEAK_MEANINGFUL = false;
#else
inline constexpr bool RESIDENT_PEAK_MEANINGFUL = true;
#endif

// kB of a line of /proc/self/status (VmRSS, VmHWM); none when missing.
inline std::optional<long> status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  return std::nullopt;
}

// From its start, the peak resident size is measured again from the size then (the kernel's peak is reset).
class ResidentPeak {
 public:
  // False when the system does not let the peak be reset (then growth() means nothing).
  bool start() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    const auto now = status_kib("VmRSS");
    if (!reset || !now) return false;
    start_kib_ = *now;
    return true;
  }
  // kB the peak since start() lies above the size at start().
  long growth_kib() const { return status_kib("VmHWM").value_or(0) - start_kib_; }

 private:
  long start_kib_ = 0;
};

}  // namespace vantrel::testing
