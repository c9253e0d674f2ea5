// The way the session's feed tasks use the runtime: one Notify behind the shutdown watch and the
// event channel, sources checked in a fixed order, the tick grid polled last; and the way a
// session is stopped: publish shutdown, then abort and join.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime_test_util.hpp"

namespace {
using namespace vantrel::runtime;
using namespace vantrel::testing;

struct Trace {
  std::mutex m;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lk(m);
    steps.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lk(m);
    return steps;
  }
};

Async<void> feed_loop(WatchReceiver<bool> shutdown, Receiver<int> rx, Clock::duration period, Trace& trace) {
  auto notify = std::make_shared<Notify>();
  shutdown.set_notify(notify);
  rx.set_notify(notify);
  Interval interval(period);
  for (;;) {
    if (shutdown.has_changed()) {
      if (shutdown.borrow_and_update()) {
        trace.add("shutdown");
        co_return;
      }
    } else if (auto r = rx.try_recv(); r.state == TryRecv<int>::State::Item) {
      trace.add("item " + std::to_string(*r.item));
    } else if (r.state == TryRecv<int>::State::Closed) {
      trace.add("closed");
      co_return;
    } else if (auto now = Clock::now(); interval.due(now)) {
      interval.consume(now);
      trace.add("tick");
    } else {
      co_await notify->wait_until(interval.deadline());
    }
  }
}

Async<void> fill(Sender<int>& tx, int n) {
  for (int i = 0; i < n; ++i) {
    bool ok = co_await tx.send(i);
    EXPECT_TRUE(ok);
  }
}

TEST(RuntimeFeedLoop, WaitingItemsAreTakenBeforeTheFirstTick) {
  auto [stx, srx] = watch(false);
  auto [tx, rx] = channel<int>(16);
  block_on(fill(tx, 3));
  Trace trace;
  auto h = spawn(feed_loop(srx, std::move(rx), 1h, trace));
  ASSERT_TRUE(eventually([&] { return trace.get().size() == 4; }));
  EXPECT_EQ(trace.get(), (std::vector<std::string>{"item 0", "item 1", "item 2", "tick"}));
  stx.send(true);
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(trace.get().back(), "shutdown");
}

TEST(RuntimeFeedLoop, PublishedShutdownWinsOverWaitingItems) {
  auto [stx, srx] = watch(false);
  auto [tx, rx] = channel<int>(16);
  block_on(fill(tx, 5));
  stx.send(true);
  Trace trace;
  auto h = spawn(feed_loop(srx, std::move(rx), 1h, trace));
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(trace.get(), std::vector<std::string>{"shutdown"});
  EXPECT_TRUE(tx.receiver_gone()) << "the ended task must drop its receiver";
}

TEST(RuntimeFeedLoop, ItemsPushedLaterWakeTheLoopAndTheStreamEndIsNoticed) {
  auto [stx, srx] = watch(false);
  auto ch = channel<int>(16);
  Trace trace;
  auto h = spawn(feed_loop(srx, std::move(ch.second), 1h, trace));
  ASSERT_TRUE(eventually([&] { return trace.get().size() == 1; }));  // the tick at start
  block_on(fill(ch.first, 2));
  ASSERT_TRUE(eventually([&] { return trace.get().size() == 3; }));
  { auto gone = std::move(ch.first); }
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(trace.get(), (std::vector<std::string>{"tick", "item 0", "item 1", "closed"}));
}

TEST(RuntimeFeedLoop, TicksComeFromTheGridWhileQuiet) {
  auto [stx, srx] = watch(false);
  auto [tx, rx] = channel<int>(16);
  Trace trace;
  auto h = spawn(feed_loop(srx, std::move(rx), 10ms, trace));
  EXPECT_TRUE(eventually([&] { return trace.get().size() >= 3; }));
  stx.send(true);
  EXPECT_TRUE(joined_within(std::move(h)));
}

TEST(RuntimeFeedLoop, StopPublishesShutdownThenAbortsAndJoins) {
  // Whether a loop sees the shutdown or the abort first, stopping ends every task and
  // releases its channel.
  for (int round = 0; round < 50; ++round) {
    auto [stx, srx] = watch(false);
    std::vector<Sender<int>> txs;
    std::vector<TaskHandle> tasks;
    Trace trace;
    for (int i = 0; i < 3; ++i) {
      auto [tx, rx] = channel<int>(1000);
      txs.push_back(std::move(tx));
      tasks.push_back(spawn(feed_loop(srx, std::move(rx), 100ms, trace)));
    }
    { auto ours = std::move(srx); }
    EXPECT_EQ(stx.receiver_count(), 3u);
    std::atomic<bool> stopped{false};
    auto stop = spawn([](WatchSender<bool>& stx, std::vector<TaskHandle>& tasks,
                         std::atomic<bool>& stopped) -> Async<void> {
      stx.send(true);
      for (auto& t : tasks) {
        t.abort();
        co_await t.join();
      }
      stopped = true;
    }(stx, tasks, stopped));
    ASSERT_TRUE(joined_within(std::move(stop))) << "round " << round;
    EXPECT_TRUE(stopped.load());
    for (auto& tx : txs) EXPECT_TRUE(tx.receiver_gone());
    for (auto& tx : txs) EXPECT_FALSE(block_on(tx.send(1)));
  }
}

}  // namespace
