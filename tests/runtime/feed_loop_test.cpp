// The feed tasks' wait (FeedWait): one Notify behind the shutdown watch and the event channel, sources
// checked in a fixed order, the tick grid polled last; and the way a session is stopped: publish
// shutdown, then abort and join.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "runtime/feed_wait.hpp"
#include "runtime/runtime.hpp"
#include "runtime_test_util.hpp"

namespace {
using namespace vantrel::runtime;
using namespace vantrel::testing;

// Guarded by a mutex because the spawned loop appends while the test thread reads. get returns a
// copy, so callers never hold the lock.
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

// Traces a step that ends the loop; false for the ones the loop goes on after.
bool ends(FeedStep step, Trace& trace) {
  switch (step) {
    case FeedStep::Shutdown:
      trace.add("shutdown");
      return true;
    case FeedStep::SenderGone:
      trace.add("sender gone");
      return true;
    case FeedStep::Closed:
      trace.add("closed");
      return true;
    case FeedStep::Items:
    case FeedStep::Due:
      return false;
  }
  // Reached only for a value outside the listed enumerators, and treats it as an end.
  return true;
}

// The depth feed's shape: everything waiting at once, the tick grid last.
Async<void> feed_loop(WatchReceiver<bool> shutdown, Receiver<int> rx, Clock::duration period, Trace& trace) {
  FeedWait<int> wait(shutdown, rx);
  // Per the interval tests, the first deadline is the start time, so the first tick is due at once
  // unless items come first.
  Interval interval(period);
  std::vector<int> items;
  for (;;) {
    const FeedStep step = co_await wait.next_all(items, interval.deadline());
    if (ends(step, trace)) co_return;
    if (step == FeedStep::Due) {
      // Moves the deadline to the next grid point after now, so the next wait does not report Due
      // again straight away.
      interval.consume(Clock::now());
      trace.add("tick");
      continue;
    }
    for (int i : items) trace.add("item " + std::to_string(i));
    // Cleared so that each turn traces only the items taken in that turn.
    items.clear();
  }
}

// The trade feed's shape: one item per turn, no grid.
Async<void> item_loop(WatchReceiver<bool> shutdown, Receiver<int> rx, Trace& trace) {
  FeedWait<int> wait(shutdown, rx);
  std::optional<int> item;
  for (;;) {
    const FeedStep step = co_await wait.next(item);
    if (ends(step, trace)) co_return;
    // With no deadline passed, next has no grid to report, so any step that does not end the loop
    // must be Items.
    EXPECT_EQ(step, FeedStep::Items) << "no deadline was given";
    trace.add("item " + std::to_string(item.value_or(-1)));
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
  // With a 1 h period only the start tick can happen. The expected trace shows the three waiting
  // items taken ahead of that due tick.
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
  // Shutdown is published before the loop starts, so the five waiting items must never be traced.
  stx.send(true);
  Trace trace;
  auto h = spawn(feed_loop(srx, std::move(rx), 1h, trace));
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(trace.get(), std::vector<std::string>{"shutdown"});
  // The loop's coroutine owns rx by value, so returning from it drops the receiver.
  EXPECT_TRUE(tx.receiver_gone()) << "the ended task must drop its receiver";
}

TEST(RuntimeFeedLoop, ItemsPushedLaterWakeTheLoopAndTheStreamEndIsNoticed) {
  auto [stx, srx] = watch(false);
  auto ch = channel<int>(16);
  Trace trace;
  auto h = spawn(feed_loop(srx, std::move(ch.second), 1h, trace));
  // Nothing is buffered yet, so the first turn gives the start tick.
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
  // A 10 ms grid must produce at least three ticks while no items arrive.
  auto h = spawn(feed_loop(srx, std::move(rx), 10ms, trace));
  EXPECT_TRUE(eventually([&] { return trace.get().size() >= 3; }));
  stx.send(true);
  EXPECT_TRUE(joined_within(std::move(h)));
}

TEST(RuntimeFeedLoop, OneItemPerTurnStillSeesAShutdownPublishedBetweenItems) {
  auto [stx, srx] = watch(false);
  auto [tx, rx] = channel<int>(16);
  block_on(fill(tx, 5));
  stx.send(true);
  Trace trace;
  auto h = spawn(item_loop(srx, std::move(rx), trace));
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(trace.get(), std::vector<std::string>{"shutdown"});
  EXPECT_TRUE(tx.receiver_gone());
}

TEST(RuntimeFeedLoop, OneItemPerTurnTakesItemsInOrderThenTheEnd) {
  auto [stx, srx] = watch(false);
  auto ch = channel<int>(16);
  block_on(fill(ch.first, 3));
  { auto gone = std::move(ch.first); }
  Trace trace;
  auto h = spawn(item_loop(srx, std::move(ch.second), trace));
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(trace.get(), (std::vector<std::string>{"item 0", "item 1", "item 2", "closed"}));
}

TEST(RuntimeFeedLoop, AShutdownSenderGoneWithoutPublishingEndsEitherLoop) {
  for (bool per_item : {false, true}) {
    SCOPED_TRACE(per_item ? "one item per turn" : "all at once");
    auto [stx, srx] = watch(false);
    auto [tx, rx] = channel<int>(16);
    Trace trace;
    auto h = per_item ? spawn(item_loop(srx, std::move(rx), trace))
                      : spawn(feed_loop(srx, std::move(rx), 1h, trace));
    { auto ours = std::move(srx); }
    if (!per_item) {
      // Waiting for the start tick fixes the trace order before the watch sender goes.
      ASSERT_TRUE(eventually([&] { return trace.get().size() == 1; }));  // the tick at start
    }
    { auto gone = std::move(stx); }
    EXPECT_TRUE(joined_within(std::move(h)));
    const auto expected =
        per_item ? std::vector<std::string>{"sender gone"} : std::vector<std::string>{"tick", "sender gone"};
    EXPECT_EQ(trace.get(), expected);
    EXPECT_TRUE(tx.receiver_gone());
  }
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
    // One watch receiver per loop after the test dropped its own.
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
    // Every receiver was dropped with its task, so sends fail instead of waiting.
    for (auto& tx : txs) EXPECT_FALSE(block_on(tx.send(1)));
  }
}

}  // namespace
