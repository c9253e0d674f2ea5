#include "runtime/run_until.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "runtime_test_util.hpp"

namespace {
using namespace vantrel::runtime;
using namespace vantrel::testing;

enum class Work { Answers, NeverEnds, Throws };

struct Probe {
  std::atomic<bool> started{false};
  std::atomic<bool> unwound{false};
};

Async<int> work(Work kind, std::shared_ptr<Probe> probe) {
  UnwindFlag flag{&probe->unwound};
  probe->started = true;
  co_await sleep_for(kind == Work::NeverEnds ? Clock::duration(1h) : Clock::duration(1ms));
  if (kind == Work::Throws) throw std::runtime_error("the work broke");
  co_return 7;
}

// What run_until gave, as text: "7", "none" or "threw: <what>". The caller's coroutine reads the exception,
// as a command's task does. From a thread of its own, so that a wait that never ends aborts the test rather
// than hanging it.
Async<std::string> outcome_text(Until until, Work kind, std::shared_ptr<Probe> probe) {
  try {
    auto r = co_await run_until(make_pool_strand(), work(kind, probe), std::move(until));
    co_return r ? std::to_string(*r) : "none";
  } catch (const std::exception& e) {
    co_return std::string("threw: ") + e.what();
  }
}

std::string outcome_of(std::function<Until()> until, Work kind, std::shared_ptr<Probe> probe) {
  auto running = std::async(std::launch::async, [&] { return block_on(outcome_text(until(), kind, probe)); });
  if (running.wait_for(60s) != std::future_status::ready) {
    std::abort();  // the async's thread still uses our locals; nothing else is safe
  }
  return running.get();
}

TEST(RuntimeRunUntil, EndsWithTheWorkTheDeadlineOrTheStop) {
  enum class Stop { Never, Before, During, DuringButHolds };
  struct Case {
    const char* name;
    Work work;
    std::optional<Clock::duration> deadline;
    Stop stop;
    const char* outcome;
    bool unwound_before_return;  // the work's frame was gone by the time run_until returned
  };
  const Case cases[] = {
      {"the work answers first", Work::Answers, 1h, Stop::Never, "7", true},
      {"the deadline comes first", Work::NeverEnds, 20ms, Stop::Never, "none", true},
      {"a deadline already past", Work::NeverEnds, -1s, Stop::Never, "none", false},
      {"a stop comes first", Work::NeverEnds, std::nullopt, Stop::During, "none", true},
      {"a stop asked before the wait", Work::NeverEnds, std::nullopt, Stop::Before, "none", false},
      {"a change that is no stop", Work::Answers, std::nullopt, Stop::DuringButHolds, "7", true},
      {"the work throws", Work::Throws, 1h, Stop::Never, "threw: the work broke", true},
      {"the work throws, no deadline", Work::Throws, std::nullopt, Stop::Never, "threw: the work broke", true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto [tx, rx] = watch(0);
    if (tc.stop == Stop::Before) tx.send(1);
    auto probe = std::make_shared<Probe>();
    const auto until = [&]() {
      if (tc.deadline) return Until::at(Clock::now() + *tc.deadline);
      return Until::watching(rx, [](int v) { return v == 1; });
    };
    std::thread stopper;
    if (tc.stop == Stop::During || tc.stop == Stop::DuringButHolds) {
      stopper = std::thread([&] {
        // Once the work runs, so the stop ends a wait rather than preventing one.
        while (!probe->started) std::this_thread::sleep_for(1ms);
        tx.send(tc.stop == Stop::During ? 1 : 2);
      });
    }
    const std::string got = outcome_of(until, tc.work, probe);
    const bool unwound = probe->unwound.load();
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(got, tc.outcome);
    if (tc.unwound_before_return) {
      EXPECT_TRUE(unwound) << "run_until returned before the work had ended";
    }
  }
}

TEST(RuntimeRunUntil, AnAbortOfTheCallerEndsTheWorkBeforeTheCaller) {
  // The work unwinds on a strand of its own, so a caller that did not wait for it would often, not always,
  // end first: a few rounds.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto [tx, rx] = watch(0);
    auto probe = std::make_shared<Probe>();
    auto outer = spawn([](WatchReceiver<int>& rx, std::shared_ptr<Probe> probe) -> Async<void> {
      auto until = Until::watching(rx, [](int v) { return v == 1; });
      (void)co_await run_until(make_pool_strand(), work(Work::NeverEnds, probe), std::move(until));
    }(rx, probe));
    ASSERT_TRUE(eventually([&] { return probe->started.load(); }, 60s));
    outer.abort();
    ASSERT_TRUE(joined_within(std::move(outer), 60s));
    EXPECT_TRUE(probe->unwound.load()) << "the caller ended before the work it cut";
  }
}

// ---- Work that holds a socket ----

// A listening socket on 127.0.0.1 that never accepts: connections to it complete in its backlog.
class Listener {
 public:
  Listener() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
};

struct SocketProbe {
  asio::ip::tcp::endpoint to;
  std::atomic<int> fd{-1};
  std::atomic<ino_t> inode{0};
  std::atomic<bool> connected{false};

  // Whether the work's socket is closed: its number no longer names that socket.
  bool closed() const {
    struct stat st {};
    return ::fstat(fd.load(), &st) != 0 || st.st_ino != inode.load();
  }
};

Async<int> hold_socket(std::shared_ptr<SocketProbe> probe) {
  asio::ip::tcp::socket sock(co_await asio::this_coro::executor);
  co_await sock.async_connect(probe->to, asio::use_awaitable);
  struct stat st {};
  if (::fstat(sock.native_handle(), &st) != 0) co_return -1;
  probe->inode = st.st_ino;
  probe->fd = sock.native_handle();
  probe->connected = true;
  co_await sleep_for(1h);
  co_return 7;
}

// A start's shape: its wait for the gateway runs the connect as work of its own, with a deadline.
Async<int> connect_within_an_hour(std::shared_ptr<SocketProbe> probe) {
  auto r = co_await run_until(make_pool_strand(), hold_socket(probe), Until::at(Clock::now() + 1h));
  co_return r.value_or(-1);
}

TEST(RuntimeRunUntil, TheSocketOfWorkCutOffIsClosedWhenTheAnswerComes) {
  enum class Cut { StopOfTheWait, AbortOfTheCaller };
  struct Case {
    const char* name;
    Cut cut;
    bool nested;  // the socket is held by work inside work
  };
  const Case cases[] = {
      {"a stop cuts the wait", Cut::StopOfTheWait, false},
      {"the caller is aborted", Cut::AbortOfTheCaller, false},
      {"a stop cuts the wait of work inside work", Cut::StopOfTheWait, true},
      {"the caller of work inside work is aborted", Cut::AbortOfTheCaller, true},
  };
  Listener listener;
  for (const auto& tc : cases) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(tc.name) + ", round " + std::to_string(round));
      auto [tx, rx] = watch(0);
      auto probe = std::make_shared<SocketProbe>();
      probe->to = listener.endpoint();
      auto answered = std::make_shared<std::atomic<int>>(0);  // 1 closed, 2 still open
      auto caller = spawn([](WatchReceiver<int>& rx, std::shared_ptr<SocketProbe> probe, bool nested,
                             std::shared_ptr<std::atomic<int>> answered) -> Async<void> {
        auto until = Until::watching(rx, [](int v) { return v == 1; });
        auto work = nested ? connect_within_an_hour(probe) : hold_socket(probe);
        auto r = co_await run_until(make_pool_strand(), std::move(work), std::move(until));
        *answered = r ? 3 : probe->closed() ? 1 : 2;
      }(rx, probe, tc.nested, answered));
      ASSERT_TRUE(eventually([&] { return probe->connected.load(); }, 60s));
      if (tc.cut == Cut::StopOfTheWait) {
        tx.send(1);
        ASSERT_TRUE(joined_within(std::move(caller), 60s));
        EXPECT_EQ(answered->load(), 1) << "2: the answer came with the socket still open";
      } else {
        caller.abort();
        ASSERT_TRUE(joined_within(std::move(caller), 60s));
        EXPECT_TRUE(probe->closed()) << "the caller ended with the socket still open";
      }
    }
  }
}

// Work that catches its abort and then waits where no abort reaches it: an aborted caller still ends.
TEST(RuntimeRunUntil, AnAbortedCallerDoesNotWaitForeverForWorkThatIgnoresIt) {
  struct Deaf {
    std::atomic<bool> waiting{false};
    std::atomic<bool> past_the_abort{false};
    std::shared_ptr<asio::steady_timer> timer;  // set before waiting; cancelled by the test at its end
  };
  auto deaf = std::make_shared<Deaf>();
  auto ignoring = [](std::shared_ptr<Deaf> deaf) -> Async<int> {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto ex = co_await asio::this_coro::executor;
    deaf->timer = std::make_shared<asio::steady_timer>(ex, 1h);
    try {
      auto timer = deaf->timer;
      deaf->waiting = true;
      co_await timer->async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
    }
    deaf->past_the_abort = true;
    // A wait of Asio's own started after the abort: the abort is not sent again, so nothing ends it.
    auto timer = deaf->timer;
    timer->expires_after(1h);
    boost::system::error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return 7;
  };
  auto [tx, rx] = watch(0);
  auto caller = spawn([](WatchReceiver<int>& rx, Async<int> work) -> Async<void> {
    auto until = Until::watching(rx, [](int v) { return v == 1; });
    (void)co_await run_until(make_pool_strand(), std::move(work), std::move(until));
  }(rx, ignoring(deaf)));
  ASSERT_TRUE(eventually([&] { return deaf->waiting.load(); }, 60s));
  caller.abort();
  EXPECT_TRUE(joined_within(std::move(caller), 60s)) << "the aborted caller still waits";
  EXPECT_TRUE(deaf->past_the_abort.load());
  auto timer = deaf->timer;
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

TEST(RuntimeRunUntil, ReceiversTakeTheirWakeUpsAlong) {
  // A start watches the disconnects once and waits several times; the watch lives as long as the program.
  auto [tx, rx] = watch(0);
  for (int start = 0; start < 100; ++start) {
    auto mine = tx.subscribe();
    for (int wait = 0; wait < 2; ++wait) {
      auto until = Until::watching(mine, [](int v) { return v == 1; });
      EXPECT_EQ(block_on(run_until(make_pool_strand(), work(Work::Answers, std::make_shared<Probe>()),
                                   std::move(until))),
                7);
    }
  }
  EXPECT_EQ(tx.wake_up_entries(), 0u) << "ended receivers left their wake-ups behind";
  // And the one a receiver still holds keeps working.
  auto kept = tx.subscribe();
  auto wake = std::make_shared<Notify>();
  kept.set_notify(wake);
  EXPECT_EQ(tx.wake_up_entries(), 1u);
  tx.send(3);
  EXPECT_TRUE(block_on([](std::shared_ptr<Notify> w) -> Async<bool> {
    co_return co_await w->wait_until(Clock::now() + 60s);
  }(wake)));
}

}  // namespace
