#pragma once
// Helpers for driving the runtime from a test's (non-pool) thread.
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "runtime/runtime.hpp"

namespace vantrel::testing {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using runtime::Async;
using runtime::TaskHandle;

inline Async<void> sleep_for(Clock::duration d) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer t(ex, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Polls from the test thread; true once pred held within limit.
inline bool eventually(const std::function<bool()>& pred, Clock::duration limit = 2s) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// Awaits the task's join on the pool; true when it completed within limit. The handle moves into the
// joiner, so a task that never ends cannot leave the joiner with a dangling handle.
inline bool joined_within(TaskHandle h, Clock::duration limit = 2s) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  runtime::spawn_detached([](TaskHandle h, std::shared_ptr<std::promise<void>> done) -> Async<void> {
    co_await h.join();
    done->set_value();
  }(std::move(h), done));
  return fut.wait_for(limit) == std::future_status::ready;
}

// Keeps the thread of blocking_executor() busy until released, or destroyed, so a failed check cannot leave it
// held for the tests after.
class HeldBlockingThread {
 public:
  HeldBlockingThread() {
    auto held = holding_.get_future();
    asio::post(runtime::blocking_executor(), [this, release = release_.get_future()] {
      holding_.set_value();
      release.wait();
    });
    held.wait();
  }
  HeldBlockingThread(const HeldBlockingThread&) = delete;
  HeldBlockingThread& operator=(const HeldBlockingThread&) = delete;
  ~HeldBlockingThread() { release(); }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  std::promise<void> holding_, release_;
  bool released_ = false;
};

// Sets a flag when destroyed: shows that an aborted coroutine unwound.
struct UnwindFlag {
  std::atomic<bool>* flag;
  ~UnwindFlag() { flag->store(true); }
};

}  // namespace vantrel::testing
