#include "runtime/run_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

TEST(RuntimeRunUntil, AnAbortOfTheCallerEndsTheWork) {
  auto [tx, rx] = watch(0);
  auto probe = std::make_shared<Probe>();
  auto outer = spawn([](WatchReceiver<int>& rx, std::shared_ptr<Probe> probe) -> Async<void> {
    auto until = Until::watching(rx, [](int v) { return v == 1; });
    (void)co_await run_until(make_pool_strand(), work(Work::NeverEnds, probe), std::move(until));
  }(rx, probe));
  ASSERT_TRUE(eventually([&] { return probe->started.load(); }, 60s));
  outer.abort();
  EXPECT_TRUE(joined_within(std::move(outer), 60s));
  EXPECT_TRUE(eventually([&] { return probe->unwound.load(); }, 60s)) << "the work outlived its caller";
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
