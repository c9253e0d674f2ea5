/*
 * Tests for the bounded channel made by channel<T>(capacity) or, in the bytes group,
 * channel<T>(items, bytes, size_fn), which returns a Sender and Receiver pair. Most tests run the
 * same way: a spawned producer sends into a full channel, the test thread polls with eventually
 * and then sleeps 20 ms so that a wrongly accepted item has time to show, and then it takes items
 * so the waiting send can finish and joined_within can join it. Dropping either end is done by
 * moving it into a scoped local, which is what the closing and receiver-gone cases depend on.
 */
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime_test_util.hpp"

namespace {
using namespace vantrel::runtime;
using namespace vantrel::testing;

// Sends 0..n-1 in order and counts each accepted item in `sent`, so the test thread can see how
// far the producer got. It stops at the first false from send. The Sender is taken by reference,
// so it must outlive the spawned task.
Async<void> send_all(Sender<int>& tx, int n, std::atomic<int>& sent) {
  for (int i = 0; i < n; ++i) {
    bool ok = co_await tx.send(i);
    if (!ok) co_return;
    ++sent;
  }
}

TEST(RuntimeChannel, SendWaitsWhileFullAndResumesWhenRoomAppears) {
  // With n = capacity + 1 exactly one item must wait. For example, capacity 2 gives n = 3: items 0
  // and 1 go in and item 2 waits.
  for (std::size_t capacity : {std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    auto [tx, rx] = channel<int>(capacity);
    std::atomic<int> sent{0};
    const int n = static_cast<int>(capacity) + 1;
    auto h = spawn(send_all(tx, n, sent));
    ASSERT_TRUE(eventually([&] { return sent.load() == n - 1; }));
    // eventually only shows that the in-capacity items arrived. The pause gives an extra item past
    // capacity time to go in, so that the next check catches it.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(sent.load(), n - 1) << "the item past capacity went in";
    EXPECT_FALSE(h.finished());

    // Taking one item frees one place, which must let the held send finish. The item taken is 0
    // because the channel is first in, first out.
    auto first = rx.try_recv();
    ASSERT_EQ(first.state, TryRecv<int>::State::Item);
    EXPECT_EQ(*first.item, 0);
    EXPECT_TRUE(joined_within(std::move(h)));
    EXPECT_EQ(sent.load(), n);
    // Everything arrives, in order, the held item last.
    for (int want = 1; want < n; ++want) {
      auto r = rx.try_recv();
      ASSERT_EQ(r.state, TryRecv<int>::State::Item);
      EXPECT_EQ(*r.item, want);
    }
    // Empty rather than Closed, because tx is still alive in this scope.
    EXPECT_EQ(rx.try_recv().state, TryRecv<int>::State::Empty);
  }
}

TEST(RuntimeChannel, ReceiverDrainsBufferedItemsAfterTheSenderEnded) {
  auto [tx, rx] = channel<std::string>(8);
  // The sender is moved into the coroutine's parameter, so it is destroyed with the coroutine
  // frame.
  block_on([](Sender<std::string> tx) -> Async<void> {
    for (const char* s : {"a", "b", "c"}) {
      bool ok = co_await tx.send(s);
      EXPECT_TRUE(ok);
    }
  }(std::move(tx)));  // the sender is gone once this returns
  // recv yields an empty optional only once the buffer is drained and the sender is gone, so this
  // loop ends only because of the drop above.
  auto got = block_on([](Receiver<std::string>& rx) -> Async<std::vector<std::string>> {
    std::vector<std::string> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }(rx));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c"}));
  auto r = rx.try_recv();
  // Closed rather than Empty: nothing is buffered and no sender remains.
  EXPECT_EQ(r.state, TryRecv<std::string>::State::Closed);
  EXPECT_FALSE(r.item.has_value());
}

TEST(RuntimeChannel, WaitingRecvEndsWhenTheSenderGoes) {
  // The pair is boxed so the sender can be moved out and dropped while the receiver, referenced by
  // the task, stays at a fixed address. The value -2 marks that nothing has happened yet, and -1
  // marks that recv gave no value.
  auto ch = std::make_unique<std::pair<Sender<int>, Receiver<int>>>(channel<int>(4));
  std::atomic<int> result{-2};
  auto h = spawn([](Receiver<int>& rx, std::atomic<int>& result) -> Async<void> {
    auto v = co_await rx.recv();
    result = v ? *v : -1;
  }(ch->second, result));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -2);
  { auto dropped = std::move(ch->first); }
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(result.load(), -1);
}

TEST(RuntimeChannel, LaterSendReturnsFalseOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<int>(4);
  EXPECT_TRUE(block_on(tx.send(1)));
  EXPECT_FALSE(tx.receiver_gone());
  { auto gone = std::move(rx); }
  EXPECT_TRUE(tx.receiver_gone());
  // Both sends fail at once even though 3 of the 4 places are free: a gone receiver wins over
  // room.
  EXPECT_FALSE(block_on(tx.send(2)));
  EXPECT_FALSE(block_on(tx.send(3)));
}

TEST(RuntimeChannel, WaitingSendReturnsFalseWhenTheReceiverGoes) {
  auto [tx, rx] = channel<int>(1);
  // The receiver is boxed so that reset() below drops it at a chosen moment.
  auto rx_box = std::make_unique<Receiver<int>>(std::move(rx));
  // This fills capacity 1, so the spawned send of 2 has to wait.
  EXPECT_TRUE(block_on(tx.send(1)));
  std::atomic<int> result{-1};
  auto h = spawn([](Sender<int>& tx, std::atomic<int>& result) -> Async<void> {
    bool ok = co_await tx.send(2);
    result = ok ? 1 : 0;
  }(tx, result));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1) << "send did not wait on the full channel";
  rx_box.reset();
  EXPECT_TRUE(joined_within(std::move(h)));
  // 0 means the waiting send returned false instead of hanging.
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(tx.receiver_gone());
}

TEST(RuntimeChannel, NotifyFiresOnPushAndOnSenderEnd) {
  auto [tx, rx] = channel<int>(4);
  auto n = std::make_shared<Notify>();
  rx.set_notify(n);
  // Waits up to 50 ms on the notify. A successful wait consumes the flag, which is why a true is
  // followed by a false.
  auto flagged = [&] {
    return block_on(
        [](Notify& n) -> Async<bool> { co_return co_await n.wait_until(Clock::now() + 50ms); }(*n));
  };
  EXPECT_FALSE(flagged());
  EXPECT_TRUE(block_on(tx.send(1)));
  EXPECT_TRUE(flagged());
  EXPECT_FALSE(flagged());
  { auto gone = std::move(tx); }
  // The end of the sender sets the flag just as a push does.
  EXPECT_TRUE(flagged());
  // The buffered item is still delivered after the sender ends, and only then does the channel
  // report Closed.
  EXPECT_EQ(rx.try_recv().state, TryRecv<int>::State::Item);
  EXPECT_EQ(rx.try_recv().state, TryRecv<int>::State::Closed);
}

TEST(RuntimeChannel, SetNotifyOnABusyChannelFlagsAtOnce) {
  auto [tx, rx] = channel<int>(4);
  EXPECT_TRUE(block_on(tx.send(1)));
  auto n = std::make_shared<Notify>();
  rx.set_notify(n);
  // wait_until(now) returns without waiting, so true shows that set_notify raised the flag at once
  // because an item was already buffered.
  EXPECT_TRUE(block_on([](Notify& n) -> Async<bool> { co_return co_await n.wait_until(Clock::now()); }(*n)));
}

TEST(RuntimeChannel, ProducerAndConsumerOnDifferentThreadsKeepOrder) {
  auto [tx, rx] = channel<int>(16);
  const int n = 20000;
  std::atomic<int> sent{0};
  // The producer owns tx by value. When send_all finishes, the sender is destroyed and the
  // consumer's recv loop ends. 20000 items through 16 places force many waits on both sides.
  auto producer = spawn([](Sender<int> tx, std::atomic<int>& sent) -> Async<void> {
    co_await send_all(tx, n, sent);
  }(std::move(tx), sent));
  auto got = block_on([](Receiver<int>& rx) -> Async<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }(rx));
  EXPECT_TRUE(joined_within(std::move(producer)));
  ASSERT_EQ(got.size(), std::size_t{n});
  // Each position must hold its own index, so any lost, duplicated or reordered item fails here.
  for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], i);
}

TEST(RuntimeChannel, ZeroCapacityActsAsOne) {
  // Capacity 0 behaves as 1: the first of two sends goes in and the second waits until item 0 is
  // taken.
  auto [tx, rx] = channel<int>(0);
  std::atomic<int> sent{0};
  auto h = spawn(send_all(tx, 2, sent));
  ASSERT_TRUE(eventually([&] { return sent.load() == 1; }));
  EXPECT_EQ(*rx.try_recv().item, 0);
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(*rx.try_recv().item, 1);
}

}  // namespace

namespace batch {
using namespace vantrel::runtime;
using namespace vantrel::testing;

// send_all fills up to the capacity, waits, and goes on as the receiver takes; try_recv_all takes
// everything buffered in one go; every item arrives once, in order.
TEST(RuntimeChannelBatch, SendAllWaitsWhileFullAndEverythingArrivesInOrder) {
  // 2500 items through 1000 places means send_all must wait for room at least twice.
  auto [tx, rx] = channel<int>(1000);
  std::vector<int> items(2500);
  for (int i = 0; i < 2500; ++i) items[static_cast<std::size_t>(i)] = i;
  std::atomic<int> result{-1};
  auto h = spawn([](Sender<int>& tx, std::vector<int>& items, std::atomic<int>& result) -> Async<void> {
    const bool ok = co_await tx.send_all(items);
    result = ok ? 1 : 0;
  }(tx, items, result));
  std::vector<int> got;
  // Each poll drains the whole buffer and checks that it never held more than the capacity.
  // Polling repeats until all 2500 items have arrived.
  ASSERT_TRUE(eventually([&] {
    std::vector<int> some;
    (void)rx.try_recv_all(some);
    EXPECT_LE(some.size(), 1000u) << "more than the capacity was buffered";
    got.insert(got.end(), some.begin(), some.end());
    return got.size() == 2500;
  }));
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(result.load(), 1);
  for (int i = 0; i < 2500; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
  std::vector<int> none;
  // Empty, not Closed, because tx is still alive.
  EXPECT_EQ(rx.try_recv_all(none), TryRecv<int>::State::Empty);
}

TEST(RuntimeChannelBatch, SendAllReturnsFalseWhenTheReceiverGoesWhileItWaits) {
  // Two of the four items fit. send_all then waits, and dropping the receiver must make it return
  // false (0).
  auto [tx, rx] = channel<int>(2);
  std::vector<int> items{1, 2, 3, 4};
  std::atomic<int> result{-1};
  auto h = spawn([](Sender<int>& tx, std::vector<int>& items, std::atomic<int>& result) -> Async<void> {
    const bool ok = co_await tx.send_all(items);
    result = ok ? 1 : 0;
  }(tx, items, result));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1) << "it should wait for room";
  { auto gone = std::move(rx); }
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(result.load(), 0);
}

// recv_all hands over what is buffered, then, once the sender is gone and nothing is left, false.
TEST(RuntimeChannelBatch, RecvAllDrainsThenReportsTheEnd) {
  auto [tx, rx] = channel<std::string>(10);
  EXPECT_TRUE(tx.try_send("a"));
  EXPECT_TRUE(tx.try_send("b"));
  { auto gone = std::move(tx); }
  std::vector<std::string> out;
  // The first call returns true with both buffered items. The second finds the buffer empty and
  // the sender gone, so it returns false and leaves `out` untouched at size 2.
  EXPECT_TRUE(block_on(rx.recv_all(out)));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(block_on(rx.recv_all(out)));
  EXPECT_EQ(out.size(), 2u);
}

// Every way in and out mixed: single items taken from the front while more arrive, batches sent into
// an empty and into a busy channel, taken into an empty and into a filled vector. Order holds, the
// capacity counts only what is buffered, and a sent batch leaves its vector empty.
TEST(RuntimeChannelBatch, MixedSendsAndReceivesKeepOrder) {
  // next_in is the next value to send and next_out the next value expected. expect_next asserts
  // that each value received is exactly the next one. Each round leaves 2 more items plus the
  // batch, and the channel is drained every fourth round, so at most about 32 are ever buffered
  // and no send has to wait.
  auto [tx, rx] = channel<int>(64);
  int next_in = 0, next_out = 0;
  auto expect_next = [&](int v) { ASSERT_EQ(v, next_out++); };
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tx.try_send(next_in++));
    for (int i = 0; i < 3; ++i) {
      auto r = rx.try_recv();
      ASSERT_EQ(r.state, TryRecv<int>::State::Item);
      expect_next(*r.item);
    }
    std::vector<int> batch;
    // round % 7 gives batch sizes 0 to 6, which includes an empty batch at rounds 0, 7, 14 and so
    // on.
    for (int i = 0; i < round % 7; ++i) batch.push_back(next_in++);
    ASSERT_TRUE(block_on(tx.send_all(batch)));  // into a channel holding round's leftovers
    EXPECT_TRUE(batch.empty());
    if (round % 4 == 0) {
      std::vector<int> out;
      ASSERT_EQ(rx.try_recv_all(out), TryRecv<int>::State::Item);  // into an empty vector
      for (int v : out) expect_next(v);
      std::vector<int> whole;
      for (int i = 0; i < 10; ++i) whole.push_back(next_in++);
      ASSERT_TRUE(block_on(tx.send_all(whole)));  // into an empty channel
      EXPECT_TRUE(whole.empty());
      std::vector<int> filled{-1};
      ASSERT_EQ(rx.try_recv_all(filled), TryRecv<int>::State::Item);  // appended after what it held
      ASSERT_EQ(filled.front(), -1);
      for (std::size_t i = 1; i < filled.size(); ++i) expect_next(filled[i]);
    }
  }
  std::vector<int> rest;
  (void)rx.try_recv_all(rest);
  for (int v : rest) expect_next(v);
  EXPECT_EQ(next_out, next_in);
  // Once everything has been drained, exactly 64 try_sends succeed and the 65th fails, whatever
  // mix of batches came before.
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(tx.try_send(i));
  EXPECT_FALSE(tx.try_send(64)) << "full at the capacity, however the queue was used before";
}

TEST(RuntimeChannelBatch, TrySendRefusesWhenFullOrReceiverGone) {
  // Capacity 1: one item fills it, and after that the receiver going is the reason for refusal.
  auto [tx, rx] = channel<int>(1);
  EXPECT_TRUE(tx.try_send(1));
  EXPECT_FALSE(tx.try_send(2)) << "full";
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.try_send(3)) << "receiver gone";
}
}  // namespace batch

namespace bytes {
using namespace vantrel::runtime;
using namespace vantrel::testing;

// Counts each text's length as its bytes, so an empty text costs 0.
std::size_t text_bytes(const std::string& s) { return s.size(); }

// Texts of the given sizes, each of its own letter, so order and wholeness show.
std::vector<std::string> texts(const std::vector<std::size_t>& sizes) {
  std::vector<std::string> out;
  // Text i is sizes[i] copies of the letter 'a' + i.
  for (std::size_t i = 0; i < sizes.size(); ++i) out.emplace_back(sizes[i], static_cast<char>('a' + i));
  return out;
}

// Takes items one by one until `n` came or 2 s passed.
std::vector<std::string> take(Receiver<std::string>& rx, std::size_t n) {
  std::vector<std::string> got;
  (void)eventually([&] {
    for (auto r = rx.try_recv(); r.state == TryRecv<std::string>::State::Item; r = rx.try_recv())
      got.push_back(std::move(*r.item));
    return got.size() >= n;
  });
  return got;
}

// A send waits once the next item's bytes would pass the byte bound, or its count the item bound;
// an item larger than the whole byte bound goes into an empty channel alone. Whatever waited goes in
// as the receiver takes, whole and in order.
TEST(RuntimeChannelBytes, SendWaitsWhileTheBytesAreFullAndEverythingArrivesInOrder) {
  struct Case {
    const char* name;
    std::size_t items;
    std::size_t bytes;
    std::vector<std::size_t> sizes;
    // The number of sends that should complete before one has to wait.
    std::size_t in_before_wait;
  };
  // Traces: 4+4+2 = 10 fits, so the 1 waits (3 in). 4+4 = 8, and adding 3 gives 11 > 10 (2 in). 25
  // goes alone into the empty channel (1 in). 1 goes in, but 25 cannot join a channel that is not
  // empty (1 in). The item bound 2 stops the third text (2 in).
  const Case cases[] = {
      {"exactly the bytes", 100, 10, {4, 4, 2, 1}, 3},
      {"one byte past them", 100, 10, {4, 4, 3, 1}, 2},
      {"larger than the bound, alone", 100, 10, {25, 1, 1}, 1},
      {"larger than the bound behind another", 100, 10, {1, 25, 1}, 1},
      {"the item bound first", 2, 1000, {1, 1, 1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = channel<std::string>(c.items, c.bytes, &text_bytes);
    const auto sent = texts(c.sizes);
    std::atomic<std::size_t> in{0};
    // The texts are copied into the coroutine by value and moved out one at a time, so `sent`
    // stays intact for comparison.
    auto h = spawn([](Sender<std::string>& tx, std::vector<std::string> items,
                      std::atomic<std::size_t>& in) -> Async<void> {
      for (auto& s : items) {
        if (!co_await tx.send(std::move(s))) co_return;
        ++in;
      }
    }(tx, sent, in));
    ASSERT_TRUE(eventually([&] { return in.load() == c.in_before_wait; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(in.load(), c.in_before_wait) << "an item went in past the bound";
    EXPECT_FALSE(h.finished());
    // Taking frees room so every waiting send completes, and equality with `sent` checks that each
    // text arrived whole and in order.
    EXPECT_EQ(take(rx, sent.size()), sent);
    EXPECT_TRUE(joined_within(std::move(h)));
  }
}

// send_all pushes what fits by bytes and waits for the rest; a batch that fits whole into an empty
// channel (moved in one swap) still counts its bytes.
TEST(RuntimeChannelBytes, SendAllPushesWhatFitsAndCountsAWholeBatch) {
  {
    // With 3-byte texts and a bound of 7, two fit (6 bytes) and a third would make 9, so no poll
    // may see more than 2.
    auto [tx, rx] = channel<std::string>(100, 7, &text_bytes);
    auto items = texts({3, 3, 3, 3, 3});
    const auto sent = items;
    std::atomic<int> result{-1};
    auto h = spawn([](Sender<std::string>& tx, std::vector<std::string>& items,
                      std::atomic<int>& result) -> Async<void> {
      result = (co_await tx.send_all(items)) ? 1 : 0;
    }(tx, items, result));
    std::vector<std::string> got;
    ASSERT_TRUE(eventually([&] {
      std::vector<std::string> some;
      (void)rx.try_recv_all(some);
      EXPECT_LE(some.size(), 2u) << "more than the bytes were buffered";
      got.insert(got.end(), some.begin(), some.end());
      return got.size() == sent.size();
    }));
    EXPECT_TRUE(joined_within(std::move(h)));
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(got, sent);
  }
  {
    auto [tx, rx] = channel<std::string>(100, 10, &text_bytes);
    auto whole = texts({4, 4});
    ASSERT_TRUE(block_on(tx.send_all(whole)));
    // 4+4 = 8 bytes are held, so 3 more would make 11 and are refused, while 2 more make exactly
    // 10.
    EXPECT_FALSE(tx.try_send(std::string(3, 'x'))) << "the batch's bytes were not counted";
    EXPECT_TRUE(tx.try_send(std::string(2, 'y')));
  }
}

// Every way out gives the bytes back: one item taken, everything taken at once, the receiver gone.
TEST(RuntimeChannelBytes, TakingGivesTheBytesBack) {
  auto [tx, rx] = channel<std::string>(100, 10, &text_bytes);
  // Trace: 6 in; adding 5 would make 11; adding 4 makes 10; taking the 6 leaves 4; adding 6 makes
  // 10; taking all leaves 0; 10 fits; 1 more would make 11; the empty text fits at full; taking
  // both leaves 0, so 40 goes in alone.
  EXPECT_TRUE(tx.try_send(std::string(6, 'a')));
  EXPECT_FALSE(tx.try_send(std::string(5, 'b'))) << "full by bytes";
  EXPECT_TRUE(tx.try_send(std::string(4, 'b')));
  EXPECT_EQ(rx.try_recv().item, std::string(6, 'a'));
  EXPECT_TRUE(tx.try_send(std::string(6, 'c'))) << "a taken item's bytes came back";
  std::vector<std::string> all;
  ASSERT_EQ(rx.try_recv_all(all), TryRecv<std::string>::State::Item);
  EXPECT_EQ(all, (std::vector<std::string>{std::string(4, 'b'), std::string(6, 'c')}));
  EXPECT_TRUE(tx.try_send(std::string(10, 'd'))) << "taking everything gave every byte back";
  EXPECT_FALSE(tx.try_send(std::string(1, 'e')));
  EXPECT_TRUE(tx.try_send(std::string(0, 'f'))) << "an empty text costs no bytes";
  EXPECT_EQ(rx.try_recv().item, std::string(10, 'd'));
  EXPECT_EQ(rx.try_recv().item, std::string());
  EXPECT_TRUE(tx.try_send(std::string(40, 'g'))) << "larger than the bound, but nothing is buffered";
}

// A sender waiting for bytes ends with false when the receiver goes, as one waiting for a place does.
TEST(RuntimeChannelBytes, WaitingSendReturnsFalseWhenTheReceiverGoes) {
  auto [tx, rx] = channel<std::string>(100, 10, &text_bytes);
  // 8 of the 10 bytes are held, so another 8 (16 in total) must wait.
  EXPECT_TRUE(tx.try_send(std::string(8, 'a')));
  std::atomic<int> result{-1};
  auto h = spawn([](Sender<std::string>& tx, std::atomic<int>& result) -> Async<void> {
    result = (co_await tx.send(std::string(8, 'b'))) ? 1 : 0;
  }(tx, result));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result.load(), -1) << "it should wait for bytes";
  { auto gone = std::move(rx); }
  EXPECT_TRUE(joined_within(std::move(h)));
  EXPECT_EQ(result.load(), 0);
}
}  // namespace bytes
