#include "runtime/executor.hpp"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantrel::runtime {
namespace {

thread_local bool t_on_pool = false;

// An io_context with its own threads.
struct Threads {
  explicit Threads(unsigned n) : io(static_cast<int>(n)), work(io.get_executor()) {
    threads.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      threads.emplace_back([this] {
        t_on_pool = true;
        for (;;) {
          try {
            io.run();
            return;
          } catch (...) {
            // A handler that throws must not take a pool thread down with it.
          }
        }
      });
    }
  }
  void stop() {
    work.reset();
    io.stop();
    for (auto& t : threads) {
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else if (t.joinable())
        t.join();
    }
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
};

Threads* g_pool = nullptr;
Threads* g_io = nullptr;
Threads* g_blocking = nullptr;

// Made on first use, one slot per kind of thread. The stop at exit runs before the destructors of
// everything constructed before the threads, so no handler outlives the globals it may use. Pending work
// is left undestroyed on purpose: its destructors could reach into globals too.
// `count` is asked only then: every wait of a task reaches pool() (through executor()), so after the first
// call it costs one check, whereas the machine's processor count is a system call.
template <Threads** Slot, class Count>
Threads& started(Count count) {
  static Threads* p = [&count] {
    *Slot = new Threads(count());
    std::atexit([] { (*Slot)->stop(); });
    return *Slot;
  }();
  return *p;
}

Threads& pool() {
  return started<&g_pool>([] { return std::max(2u, std::thread::hardware_concurrency()); });
}

// One thread for the connection's pipeline (reader, forwarders, feed tasks): they hand items to one
// another without waking a second thread, which costs more than the work at moderate rates.
Threads& io_thread() {
  return started<&g_io>([] { return 1u; });
}

Threads& blocking_thread() {
  return started<&g_blocking>([] { return 1u; });
}

}  // namespace

asio::any_io_executor executor() { return pool().io.get_executor(); }

bool on_pool_thread() { return t_on_pool; }

PoolStrand make_pool_strand() { return asio::make_strand(pool().io); }

PoolStrand make_io_strand() { return asio::make_strand(io_thread().io); }

asio::any_io_executor blocking_executor() { return blocking_thread().io.get_executor(); }

namespace detail {
void check_not_on_pool() {
  if (t_on_pool) throw std::logic_error("block_on called on a thread of the pool");
}
}  // namespace detail

}  // namespace vantrel::runtime
