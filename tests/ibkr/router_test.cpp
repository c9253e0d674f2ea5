// The reader's rules without a socket: the kinds table, the notice codes, routing one read's frames, and
// the gate that holds the reader when its subscriptions fall behind.
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ibkr/read_gate.hpp"
#include "ibkr/router.hpp"
#include "ibkr/wire/incoming_kinds.hpp"
#include "ibkr/wire/notice_codes.hpp"
#include "proto/messages.hpp"
#include "runtime/executor.hpp"
#include "runtime/task.hpp"

namespace vantrel::ibkr {
namespace {

using namespace std::string_literals;
using gateway_proto::error_message;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The server version that every FieldReader and error message in this file is built with.
constexpr int SV = 187;

// Checks that the kinds table and both lookups agree: each id and name appears once, incoming_kind
// returns the row itself, and message_kind_name reads the kind from a message's first field.
TEST(IbkrRouterKinds, EachKindOnceWithItsOwnName) {
  std::set<std::int32_t> ids;
  std::set<std::string_view> names;
  for (const auto& k : INCOMING_KINDS) {
    EXPECT_TRUE(ids.insert(k.id).second) << "id " << k.id << " twice: the later row is never read";
    EXPECT_TRUE(names.insert(k.name).second) << k.name;
    EXPECT_EQ(incoming_kind(k.id), &k);
    EXPECT_EQ(message_kind_name(FieldReader({std::to_string(k.id), "1", "9000"}, SV)), k.name);
  }
  EXPECT_EQ(incoming_kind(777), nullptr);
  // An unknown numeric kind, a first field that is not a number, and a message with no fields each
  // get their own fallback name, and the raw text is kept in the name.
  EXPECT_EQ(message_kind_name(FieldReader({"777", "1"}, SV)), "Unknown(777)");
  EXPECT_EQ(message_kind_name(FieldReader({"x7", "1"}, SV)), "Unknown(x7)");
  EXPECT_EQ(message_kind_name(FieldReader({}, SV)), "Empty");
}

TEST(IbkrRouterNotices, ThreeRulesAtTheirEdges) {
  struct Case {
    int code;
    bool reader, setup, depth;
  };
  // The rows test each edge: reader notices run 2100–2169; depth notices cover those and go on to
  // 2199; setup notices cover the reader range plus 1100–1102 and 1300, but not 1103. 2099, 2200,
  // 1099, 200 and -1 match none of the three.
  const Case cases[] = {
      {2099, false, false, false}, {2100, true, true, true},    {2104, true, true, true},
      {2169, true, true, true},    {2170, false, false, true},  {2199, false, false, true},
      {2200, false, false, false}, {1100, false, true, false},  {1101, false, true, false},
      {1102, false, true, false},  {1300, false, true, false},  {1103, false, false, false},
      {1099, false, false, false}, {200, false, false, false},  {-1, false, false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.code);
    EXPECT_EQ(is_notice_code(tc.code), tc.reader);
    EXPECT_EQ(is_setup_notice_code(tc.code), tc.setup);
    EXPECT_EQ(is_depth_notice_code(tc.code), tc.depth);
  }
}

// ---- One read ----

std::string frames_of(const std::vector<FieldWriter>& messages) {
  std::string out;
  for (const auto& m : messages) out += m.frame();
  return out;
}

// Copies each body out of the batch so the matchers can compare them as strings.
std::vector<std::string> bodies(const FrameBatch& b) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < b.size(); ++i) out.emplace_back(b.body(i));
  return out;
}

// A reader's view of its open requests: records what it was asked and hands out a used batch once.
struct Opens {
  // Ids that count as open; any other id makes the callback return false, and route_read then
  // drops that message.
  std::set<std::int32_t> open;
  // Every id the callback was asked about, in order, so the tests can count lookups.
  std::vector<std::int32_t> asked;
  // A batch that already holds data, handed to the first open id as its storage to check that
  // route_read does not keep old contents.
  FrameBatch stale;
  RouteOpen fn() {
    return [this](std::int32_t id, FrameBatch& storage) {
      asked.push_back(id);
      if (!open.contains(id)) return false;
      // The move leaves stale empty, so only the first open id gets the used batch.
      if (!stale.empty()) storage = std::move(stale);
      return true;
    };
  }
};

TEST(IbkrRouterRead, OneBatchPerOpenRequestInOrderWithTheLinesInOrder) {
  const auto t9000a = gateway_proto::tick_string(9000, 48, "a");
  const auto t9001 = gateway_proto::tick_string(9001, 48, "b");
  const auto t9000c = gateway_proto::tick_string(9000, 48, "c");
  const auto e9000 = error_message(SV, 9000, 200, "No security definition");
  FrameReader frames;
  // In this one read, 9002 is closed, -1 belongs to no request, 777 is an unknown kind, and 2104
  // is a reader notice; only the remaining frames for 9000 and 9001 are routed.
  frames.feed(frames_of({t9000a, t9001, error_message(SV, 9001, 2104, "farm OK"), t9000c,
                         gateway_proto::tick_string(9002, 48, "closed"), error_message(SV, -1, 200, "orphan"),
                         gateway_proto::from_fields({"777", "9000"}), e9000,
                         gateway_proto::tick_string(9002, 48, "closed again")}));
  // Only 9000 and 9001 are open; 9002's two ticks show that a closed id is dropped.
  Opens opens{{9000, 9001}, {}, {}};
  // The stale body, the scratch reader's old field and the line left from the last read all appear
  // in no expectation below, so route_read starts each read from a clean out while reusing its
  // storage.
  opens.stale.push_back("stale body of an earlier read");
  FieldReader scratch({"stale"}, SV);
  RoutedRead out;
  out.lines.push_back({spdlog::level::info, "left from the last read"});
  route_read(frames, scratch, opens.fn(), out);

  // 9000 appears four times and 9002 twice, yet each is asked about only once, and -1 and the
  // unknown kind lead to no lookup at all.
  EXPECT_THAT(opens.asked, ElementsAre(9000, 9001, 9002)) << "each id asked about once per read";
  // Batches come in the order each id first appears: 9000, then 9001.
  ASSERT_EQ(out.batches.size(), 2u);
  EXPECT_EQ(out.batches[0].request_id, 9000);
  // The error for open request 9000 travels in that request's batch, after its ticks, and it is
  // also logged at info.
  EXPECT_THAT(bodies(out.batches[0].frames), ElementsAre(t9000a.body(), t9000c.body(), e9000.body()));
  EXPECT_EQ(out.batches[1].request_id, 9001);
  EXPECT_THAT(bodies(out.batches[1].frames), ElementsAre(t9001.body()));
  // A batch's bytes add up routed_bytes for each of its frames, with the same first argument every
  // time.
  EXPECT_EQ(out.batches[1].bytes, routed_bytes(5, t9001.body().size()));
  EXPECT_EQ(out.batches[0].bytes, routed_bytes(5, t9000a.body().size()) + routed_bytes(5, t9000c.body().size()) +
                                      routed_bytes(5, e9000.body().size()));
  using spdlog::level::err;
  using spdlog::level::info;
  using spdlog::level::warn;
  // The reader notice for 9001 is logged at warn and not routed, and the error with id -1 is
  // logged at err.
  EXPECT_THAT(out.lines,
              ElementsAre(LogLine{warn, "Warning - Request ID: 9001, Code: 2104, Message: farm OK"},
                          LogLine{err, "Error - Request ID: -1, Code: 200, Message: orphan"},
                          LogLine{info, "Error message - Request ID: 9000, Code: 200, Message: No security "
                                        "definition"}));
  EXPECT_FALSE(out.broken);
  // Every byte was used, because the read ended on a frame boundary.
  EXPECT_EQ(frames.buffered(), 0u);
}

// Market data keeps flowing after its request let go: such a message is dropped without a line, and the
// closed id is asked about once however many of its messages the read holds.
TEST(IbkrRouterRead, UnroutedMessagesAreDroppedWithoutALine) {
  FrameReader frames;
  frames.feed(frames_of({gateway_proto::tick_string(9002, 48, "x"), gateway_proto::tick_string(9002, 48, "y")}));
  // With no id open, every message is dropped without a log line.
  Opens opens;
  FieldReader scratch({}, SV);
  RoutedRead out;
  route_read(frames, scratch, opens.fn(), out);
  EXPECT_THAT(out.batches, IsEmpty());
  EXPECT_THAT(out.lines, IsEmpty());
  EXPECT_THAT(opens.asked, ElementsAre(9002));
  EXPECT_EQ(frames.buffered(), 0u);
}

// A frame cut by the read stays for the next one; an oversize frame ends the stream after the frames
// before it, whose batches still go out, and nothing after it is read.
TEST(IbkrRouterRead, PartialFramesWaitAndAnOversizeFrameEndsTheStream) {
  const auto first = gateway_proto::tick_string(9000, 48, "first");
  const auto second = gateway_proto::tick_string(9000, 48, "second");
  const std::string cut = second.frame();
  FrameReader frames;
  // The first frame whole plus the first 7 bytes of the second; the cut part must wait for more
  // data.
  frames.feed(first.frame() + cut.substr(0, 7));
  Opens opens{{9000}, {}, {}};
  FieldReader scratch({}, SV);
  RoutedRead out;
  route_read(frames, scratch, opens.fn(), out);
  // Only the complete frame is routed; the 7 bytes stay in the FrameReader.
  ASSERT_EQ(out.batches.size(), 1u);
  EXPECT_THAT(bodies(out.batches[0].frames), ElementsAre(first.body()));

  // The rest of the second frame, then a length prefix that the error reads as 16777217, one byte
  // over the limit, then a whole frame that is never reached.
  frames.feed(cut.substr(7) + "\x01\x00\x00\x01"s + first.frame());
  route_read(frames, scratch, opens.fn(), out);
  // out now holds only this read's batch: the second frame, completed from the bytes kept from the
  // last read.
  ASSERT_EQ(out.batches.size(), 1u);
  EXPECT_THAT(bodies(out.batches[0].frames), ElementsAre(second.body()));
  ASSERT_TRUE(out.broken);
  EXPECT_EQ(out.broken->display(), "frame length 16777217 exceeds the limit of 16777216 bytes");
  EXPECT_THAT(out.lines, ElementsAre(LogLine{spdlog::level::err,
                                             "Gateway connection closed after a protocol error: frame length "
                                             "16777217 exceeds the limit of 16777216 bytes"}));
  // Reading again routes nothing and leaves broken set, so a broken stream stays ended.
  route_read(frames, scratch, opens.fn(), out);
  EXPECT_THAT(out.batches, IsEmpty());
  EXPECT_TRUE(out.broken) << "the stream stays broken";
}

// ---- The read gate ----

runtime::Async<void> wait_for_room(std::shared_ptr<detail::ReadGate> gate, std::shared_ptr<std::atomic<bool>> stop,
                                   std::shared_ptr<std::promise<void>> done) {
  auto waiting = gate->wait_for_room([stop] { return stop->load(); });
  co_await std::move(waiting);
  done->set_value();
}

TEST(IbkrReadGate, FullAboveTheBoundAndTheReaderGoesOnAtHalf) {
  // The bound is 100 bytes; each BufferedBytes adds its size to the gate while it lives and takes
  // it off when it is destroyed.
  auto gate = std::make_shared<detail::ReadGate>(100);
  auto held = std::make_unique<detail::BufferedBytes>(gate, 100);
  // Exactly 100 held equals the bound and is not above it, so the gate is not yet full.
  EXPECT_FALSE(gate->full()) << "at the bound is not above it";
  detail::BufferedBytes more(gate, 30);
  EXPECT_TRUE(gate->full());
  EXPECT_EQ(gate->held(), 130u);

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::promise<void>>();
  auto woke = done->get_future();
  auto task = runtime::spawn(wait_for_room(gate, stop, done));
  // 130 − 100 leaves 30, which is at most half of the bound, so the waiter wakes on its own
  // without a stop.
  held.reset();  // 30 left: at most half, the reader goes on
  EXPECT_EQ(gate->held(), 30u);
  EXPECT_EQ(woke.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  runtime::block_on(task.join());

  // Moved, a share is given back once, by its last holder.
  detail::BufferedBytes moved = std::move(more);
  detail::BufferedBytes other(gate, 5);
  other = std::move(moved);
  EXPECT_EQ(gate->held(), 30u);
}

TEST(IbkrReadGate, AboveHalfTheReaderWaitsUntilStopped) {
  auto gate = std::make_shared<detail::ReadGate>(100);
  // 101 + 51 = 152 held; after the reset 51 remain, one more than half the bound of 100.
  auto held = std::make_unique<detail::BufferedBytes>(gate, 101);
  detail::BufferedBytes rest(gate, 51);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::promise<void>>();
  auto woke = done->get_future();
  auto task = runtime::spawn(wait_for_room(gate, stop, done));
  held.reset();  // 51 left: above half
  gate->wake();  // a wake without a stop finds no room and waits on
  EXPECT_EQ(woke.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The stop flag is read only when the waiter checks again, so a wake is still needed after
  // setting it.
  stop->store(true);
  gate->wake();
  EXPECT_EQ(woke.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  runtime::block_on(task.join());
}

}  // namespace
}  // namespace vantrel::ibkr
