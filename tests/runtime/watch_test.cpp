/*
 * Tests the watch channel. A sender holds a current value, and each receiver remembers which
 * version it has seen. A send wakes every receiver waiting in changed(). has_changed and
 * borrow_and_update act per receiver and per copy, and a new subscriber starts with the current
 * value already seen. Once the sender is gone, changed() first reports any unseen value and then
 * returns false. receiver_count follows copies, moves and drops, and a receiver's Notify is
 * signalled on each send and on the sender's drop.
 */
#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "runtime_test_util.hpp"

namespace {
using namespace vantrel::runtime;
using namespace vantrel::testing;

TEST(RuntimeWatch, ChangeIsSeenByEveryReceiver) {
  auto [tx, rx] = watch(0);
  // The original receiver plus two subscribed ones. Each task gets its own copy r.
  std::vector<WatchReceiver<int>> rxs{rx, tx.subscribe(), tx.subscribe()};
  std::atomic<int> woke{0}, sum{0};
  std::vector<TaskHandle> hs;
  for (auto& r : rxs) {
    hs.push_back(
        spawn([](WatchReceiver<int> r, std::atomic<int>& woke, std::atomic<int>& sum) -> Async<void> {
          bool changed = co_await r.changed();
          if (changed) {
            ++woke;
            sum += r.borrow_and_update();
          }
        }(r, woke, sum)));
  }
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woke.load(), 0);
  tx.send(5);
  for (auto& h : hs) EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(woke.load(), 3);
  // Three receivers each reading 5 gives 15. A receiver that woke twice, or missed the send, would
  // give another sum.
  EXPECT_EQ(sum.load(), 15);
  EXPECT_TRUE(rx.has_changed()) << "other receivers' looks must not mark this one seen";
}

TEST(RuntimeWatch, HasChangedAndBorrowAndUpdate) {
  auto [tx, rx] = watch(std::string("init"));
  EXPECT_FALSE(rx.has_changed()) << "the initial value counts as seen";
  EXPECT_EQ(rx.borrow_and_update(), "init");
  tx.send("one");
  tx.send("two");
  // Taken before rx reads, so copy still reports "two" as unseen after rx has marked it seen.
  auto copy = rx;  // remembers the same version
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow_and_update(), "two");
  EXPECT_FALSE(rx.has_changed());
  EXPECT_TRUE(copy.has_changed());
  auto late = tx.subscribe();
  EXPECT_FALSE(late.has_changed()) << "a new subscriber has seen the current value";
  EXPECT_EQ(late.borrow_and_update(), "two");
}

TEST(RuntimeWatch, ChangedMarksSeenAndReturnsAtOnceForAnUnseenValue) {
  auto [tx, rx] = watch(false);
  tx.send(true);
  EXPECT_TRUE(block_on(rx.changed()));
  EXPECT_FALSE(rx.has_changed());
}

TEST(RuntimeWatch, SenderDropped) {
  struct Case {
    const char* name;
    bool unseen_value;
  } cases[] = {{"nothing unseen", false}, {"an unseen value first", true}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The sender sits in a unique_ptr so reset can drop it mid-test. The receiver returned by
    // watch is discarded at once, and only the subscribed one is checked.
    auto tx = std::make_unique<WatchSender<int>>(watch(0).first);
    auto rx = tx->subscribe();
    if (tc.unseen_value) tx->send(1);
    EXPECT_FALSE(rx.sender_gone());
    tx.reset();
    EXPECT_TRUE(rx.sender_gone());
    if (tc.unseen_value) {
      EXPECT_TRUE(block_on(rx.changed()));
      EXPECT_EQ(rx.borrow_and_update(), 1);
    }
    // With nothing left unseen and the sender gone, changed() returns false at once instead of
    // waiting.
    EXPECT_FALSE(block_on(rx.changed()));
  }
}

TEST(RuntimeWatch, WaitingReceiverWakesWhenTheSenderGoes) {
  auto tx = std::make_unique<WatchSender<int>>(watch(0).first);
  std::atomic<int> result{-1};
  auto h = spawn([](WatchReceiver<int> rx, std::atomic<int>& result) -> Async<void> {
    bool changed = co_await rx.changed();
    result = changed ? 1 : 0;
  }(tx->subscribe(), result));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1);
  tx.reset();
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(result.load(), 0);
}

TEST(RuntimeWatch, ReceiverCountFollowsCopiesAndDrops) {
  auto [tx, rx] = watch(0);
  EXPECT_EQ(tx.receiver_count(), 1u);
  {
    auto a = rx;
    auto b = tx.subscribe();
    auto c = std::move(b);
    EXPECT_EQ(tx.receiver_count(), 3u);
    // Copy-assigning over a swaps which version one receiver follows without adding one, so the
    // count stays 3.
    a = c;
    EXPECT_EQ(tx.receiver_count(), 3u);
  }
  EXPECT_EQ(tx.receiver_count(), 1u);
  { auto gone = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0u);
}

TEST(RuntimeWatch, NotifyFiresOnSendAndOnSenderDrop) {
  auto tx = std::make_unique<WatchSender<bool>>(watch(false).first);
  auto rx = tx->subscribe();
  auto n = std::make_shared<Notify>();
  rx.set_notify(n);
  auto flagged = [&] {
    return block_on(
        [](Notify& n) -> Async<bool> { co_return co_await n.wait_until(Clock::now() + 50ms); }(*n));
  };
  // Each check waits at most 50 ms. A send signals once, so the check right after a signalled one
  // times out and returns false.
  EXPECT_FALSE(flagged());
  tx->send(true);
  EXPECT_TRUE(flagged());
  EXPECT_FALSE(flagged());
  tx.reset();
  EXPECT_TRUE(flagged());
}

}  // namespace
