// Load driver: the real back end in this process (AppState, the page's "connect" through dispatch_command)
// against sim_gateway in flood mode, and what it costs: rows applied, depth-update lag, CPU and memory.
//
//   flood_driver --sim build/tools/sim_gateway/sim_gateway --rate 200000 --seconds 10
//
// The simulator is started as a child process on a free port; its CPU is not ours and is not counted
// (RUSAGE_SELF). Lag: the simulator tags every Nth row with the market maker SEQ<n> at bid position 0 and
// writes "<n> <steady ns>" to a file when it sends it; a depth-update showing SEQ<m> shows every row sent up
// to it, so each tag n <= m not yet seen gets the lag of that update. Prints one "figures:" line of
// key=value pairs for run.sh, then a readable summary.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "runtime/allocator.hpp"
#include "shell/app_state.hpp"
#include "shell/dispatcher.hpp"
#include "shell/host_api.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

struct Options {
  std::string sim;
  double rate = 200000;
  double seconds = 10;
  int every = 0;  // 0: a tag every 13.7 ms at any rate, out of step with the DEPTH_EMIT_INTERVAL grid
  int depth = 50;
  int rows = 150;  // per side; the simulator puts about 50 levels per side with 3 makers each
};

struct Update {
  std::int64_t at_ns;
  std::uint64_t update_count;
  std::uint64_t max_seq;  // 0: no tagged row visible
};

// Parses only what the figures need out of each depth-update; everything else is dropped.
class FloodHost : public vantrel::shell::AppHandle {
 public:
  // Never waits: recorded at the call, the result ready.
  boost::asio::awaitable<vantrel::Status> emit(std::string_view event, std::string json) override {
    return ready(record(event, std::move(json)));
  }
  vantrel::Status record(std::string_view event, std::string json) {
    if (event != "depth-update") {
      if (event == "connection-status" && json.find("\"connected\":false") != std::string::npos)
        ended_ = true;
      return {};
    }
    const std::int64_t at = now_ns();
    Update u{at, 0, 0};
    if (auto p = json.find("\"update_count\":"); p != std::string::npos) {
      u.update_count = std::strtoull(json.c_str() + p + 15, nullptr, 10);
    }
    for (auto p = json.find("\"SEQ"); p != std::string::npos; p = json.find("\"SEQ", p + 4)) {
      u.max_seq = std::max<std::uint64_t>(u.max_seq, std::strtoull(json.c_str() + p + 4, nullptr, 10));
    }
    std::lock_guard lock(mu_);
    updates_.push_back(u);
    return {};
  }
  std::shared_ptr<vantrel::shell::Window> main_window() override { return nullptr; }

  std::vector<Update> updates() const {
    std::lock_guard lock(mu_);
    return updates_;
  }
  std::uint64_t last_count() const {
    std::lock_guard lock(mu_);
    return updates_.empty() ? 0 : updates_.back().update_count;
  }
  bool ended() const { return ended_; }

 private:
  static boost::asio::awaitable<vantrel::Status> ready(vantrel::Status s) { co_return s; }

  mutable std::mutex mu_;
  std::vector<Update> updates_;
  std::atomic<bool> ended_{false};
};

// The simulator as a child process whose standard output we read line by line.
class Sim {
 public:
  bool start(const Options& o, const std::string& latency_file) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      const std::string rate = std::to_string(o.rate), secs = std::to_string(o.seconds),
                        every = std::to_string(o.every);
      // No rows besides the opening book and the flood, so the rows sent are known exactly.
      execl(o.sim.c_str(), o.sim.c_str(), "--port", "0", "--rate", "0", "--trades-per-sec", "2", "--seed",
            "7", "--flood-rate", rate.c_str(), "--flood-seconds", secs.c_str(), "--flood-every",
            every.c_str(), "--latency-file", latency_file.c_str(), static_cast<char*>(nullptr));
      std::perror("exec sim_gateway");
      _exit(127);
    }
    close(out[1]);
    file_ = fdopen(out[0], "r");
    reader_ = std::thread([this] {
      char line[512];
      while (std::fgets(line, sizeof line, file_)) {
        std::lock_guard lock(mu_);
        lines_.emplace_back(line);
        cv_.notify_all();
      }
    });
    return true;
  }

  // The first line containing `what`, within the timeout.
  std::optional<std::string> wait_line(std::string_view what, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& l : lines_) {
        if (l.find(what) != std::string::npos) {
          found = l;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }
  ~Sim() { stop(); }

 private:
  pid_t pid_ = -1;
  std::FILE* file_ = nullptr;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

long rss_kb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Sends the command the way the host does and waits for the page's answer.
std::optional<vantrel::Result<std::string, std::string>> command(
    const std::shared_ptr<FloodHost>& host, const std::shared_ptr<vantrel::shell::AppState>& st,
    std::string name, std::string args) {
  auto promise = std::make_shared<std::promise<vantrel::Result<std::string, std::string>>>();
  auto answer = promise->get_future();
  vantrel::shell::Invoke invoke{
      std::move(name), std::move(args), nullptr,
      [promise](vantrel::Result<std::string, std::string> a) { promise->set_value(std::move(a)); }};
  if (!vantrel::shell::dispatch_command(host, st, std::move(invoke))) return std::nullopt;
  if (answer.wait_for(30s) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

int usage() {
  std::fprintf(stderr,
               "usage: flood_driver --sim PATH [--rate ROWS_PER_S] [--seconds S] [--every N] [--depth D] "
               "[--rows R]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vantrel::runtime::keep_freed_memory_for_reuse();  // as the viewer does
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--sim")
      o.sim = v;
    else if (k == "--rate")
      o.rate = std::stod(v);
    else if (k == "--seconds")
      o.seconds = std::stod(v);
    else if (k == "--every")
      o.every = std::stoi(v);
    else if (k == "--depth")
      o.depth = std::stoi(v);
    else if (k == "--rows")
      o.rows = std::stoi(v);
    else
      return usage();
  }
  if (o.sim.empty() || argc % 2 == 0) return usage();
  if (o.every <= 0) o.every = std::max(1, static_cast<int>(o.rate * 0.0137));

  char latency_path[] = "/tmp/flood-latency-XXXXXX";
  const int fd = mkstemp(latency_path);
  if (fd < 0) return 1;
  close(fd);

  Sim sim;
  if (!sim.start(o, latency_path)) return 1;
  auto listening = sim.wait_line("listening on 127.0.0.1:", 10s);
  if (!listening) {
    std::fprintf(stderr, "flood_driver: the simulator did not start\n");
    return 1;
  }
  const auto colon = listening->find("127.0.0.1:") + 10;
  const auto port = static_cast<std::uint16_t>(std::stoi(listening->substr(colon)));

  vantrel::Args args;
  args.host = "127.0.0.1";
  args.port = port;
  args.client_id = 1;
  args.ibkr_rows = o.rows;
  args.depth = static_cast<std::uint64_t>(o.depth);
  auto host = std::make_shared<FloodHost>();
  auto state = std::make_shared<vantrel::shell::AppState>(args);

  // RSS over time, from before the connect to the end.
  std::atomic<bool> sampling{true};
  std::mutex rss_mu;
  std::vector<std::pair<double, long>> rss;  // seconds since connect, kB
  const auto t0 = Clock::now();
  std::thread sampler([&] {
    while (sampling) {
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      {
        std::lock_guard lock(rss_mu);
        rss.emplace_back(t, rss_kb());
      }
      std::this_thread::sleep_for(100ms);
    }
  });

  const double cpu0 = cpu_seconds();
  const std::string connect_args = "{\"symbol\":\"FLOOD\",\"depth\":" + std::to_string(o.depth) + "}";
  auto connected = command(host, state, "connect", connect_args);
  if (!connected || !connected->ok()) {
    std::fprintf(stderr, "flood_driver: connect failed: %s\n",
                 connected ? connected->error().c_str() : "no answer");
    sampling = false;
    sampler.join();
    return 1;
  }

  auto done =
      sim.wait_line("flood done", std::chrono::milliseconds(static_cast<long>(o.seconds * 1000) + 30000));
  std::uint64_t flood_rows = 0;
  if (done) {
    if (auto p = done->rfind(": "); p != std::string::npos)
      flood_rows = std::strtoull(done->c_str() + p + 2, nullptr, 10);
  } else {
    std::fprintf(stderr, "flood_driver: the simulator never reported the end of the flood\n");
  }
  const auto flood_end = Clock::now();
  const std::uint64_t sent =
      2ull * static_cast<std::uint64_t>(std::clamp(o.rows, 0, 500)) + flood_rows;  // opening book + flood

  // Drain: every sent row applied, or nothing more for 3 s.
  auto last_change = Clock::now();
  std::uint64_t last = host->last_count();
  while (last < sent && Clock::now() - last_change < 3s && !host->ended()) {
    std::this_thread::sleep_for(20ms);
    if (const auto c = host->last_count(); c != last) {
      last = c;
      last_change = Clock::now();
    }
  }
  const auto drained = Clock::now();
  const double cpu1 = cpu_seconds();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  sampling = false;
  sampler.join();

  (void)command(host, state, "disconnect", "{}");
  sim.stop();

  // Lag per tagged row.
  std::unordered_map<std::uint64_t, std::int64_t> sent_at;
  {
    std::ifstream in(latency_path);
    std::uint64_t seq;
    std::int64_t ns;
    while (in >> seq >> ns) sent_at[seq] = ns;
  }
  std::remove(latency_path);
  // Rows are applied in the order sent, and update_count counts every applied row, so the tag n (row
  // opening + n * every of this session) is in the first update whose count reaches that row.
  const std::uint64_t opening = 2ull * static_cast<std::uint64_t>(std::clamp(o.rows, 0, 500));
  std::vector<double> lag_ms;
  std::size_t inconsistent = 0;  // updates showing a tag whose row their count does not include
  const auto updates = host->updates();
  {
    std::size_t u = 0;
    for (std::uint64_t n = 1; sent_at.count(n); ++n) {
      const std::uint64_t row = opening + n * static_cast<std::uint64_t>(o.every);
      while (u < updates.size() && updates[u].update_count < row) ++u;
      if (u == updates.size()) break;
      lag_ms.push_back(static_cast<double>(updates[u].at_ns - sent_at[n]) / 1e6);
    }
    for (const auto& up : updates) {
      if (up.max_seq && up.update_count < opening + up.max_seq * static_cast<std::uint64_t>(o.every))
        ++inconsistent;
    }
  }
  const double wall = std::chrono::duration<double>(drained - t0).count();
  const double flood_wall = std::chrono::duration<double>(flood_end - t0).count();
  long rss_first = 0, rss_max = 0, rss_flood_start = 0, rss_end = 0;
  {
    std::lock_guard lock(rss_mu);
    for (const auto& [t, kb] : rss) {
      if (!rss_first) rss_first = kb;
      if (t >= 1.0 && !rss_flood_start) rss_flood_start = kb;
      rss_max = std::max(rss_max, kb);
      rss_end = kb;
    }
  }
  const double cpu = cpu1 - cpu0;
  std::printf(
      "figures: rate=%.0f seconds=%.1f target=%.0f flood_rows=%" PRIu64 " sent=%" PRIu64 " applied=%" PRIu64
      " updates=%zu tags=%zu tags_seen=%zu tag_mismatch=%zu lag_p50_ms=%.2f lag_p99_ms=%.2f lag_max_ms=%.2f "
      "cpu_s=%.3f "
      "wall_s=%.3f cores=%.3f maxrss_mb=%.1f rss_1s_mb=%.1f rss_end_mb=%.1f rss_peak_sampled_mb=%.1f\n",
      o.rate, o.seconds, o.rate * o.seconds, flood_rows, sent, last, updates.size(), sent_at.size(),
      lag_ms.size(), inconsistent, percentile(lag_ms, 0.5), percentile(lag_ms, 0.99), percentile(lag_ms, 1.0),
      cpu, wall, cpu / wall, static_cast<double>(ru.ru_maxrss) / 1024.0,
      static_cast<double>(rss_flood_start) / 1024.0, static_cast<double>(rss_end) / 1024.0,
      static_cast<double>(rss_max) / 1024.0);
  std::printf("rows: %" PRIu64 " of %" PRIu64 " sent applied (%s); the simulator sent %" PRIu64
              " of %.0f flood rows due\n",
              last, sent, last == sent ? "all" : "NOT all", flood_rows, o.rate * o.seconds);
  std::printf("rate applied: %.0f rows/s over the flood's %.1f s\n", static_cast<double>(last) / flood_wall,
              flood_wall);
  {
    std::lock_guard lock(rss_mu);
    std::printf("rss kB every second:");
    double next = 0;
    for (const auto& [t, kb] : rss) {
      if (t >= next) {
        std::printf(" %ld", kb);
        next += 1.0;
      }
    }
    std::printf("\n");
  }
  return last == sent ? 0 : 3;
}
