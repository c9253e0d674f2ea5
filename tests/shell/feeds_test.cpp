// The three feed tasks, fed by plain channels and a recording host: no gateway involved.
#include "shell/depth_feed.hpp"
#include "shell/trade_volume_feed.hpp"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/executor.hpp"
#include "runtime/task.hpp"
#include "support/log_capture.hpp"
#include "support/recording_host.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;
using testing::RecordingHost;

rapidjson::Document parse(const std::string& json) {
  rapidjson::Document d;
  d.Parse(json.c_str());
  EXPECT_FALSE(d.HasParseError()) << json;
  return d;
}

DepthEvent row(Side side, std::int32_t position, double price, std::int64_t size, std::string mm = "ARCA",
               DepthOperation op = DepthOperation::Insert) {
  return DepthEvent{std::move(mm), price, size, position, side, op};
}

// A state, a host and the channels of one depth feed task, started on demand.
class ShellDepthFeed : public ::testing::Test {
 protected:
  ShellDepthFeed() { fresh_channels(); }
  // What the next session's task gets: channels of its own.
  void fresh_channels() {
    auto [tx, rx] = runtime::channel<DepthEvent>(1000);
    depth_tx.emplace(std::move(tx));
    depth_rx.emplace(std::move(rx));
    auto [stx, srx] = runtime::watch(false);
    shutdown_tx.emplace(std::move(stx));
    shutdown_rx.emplace(std::move(srx));
  }
  ~ShellDepthFeed() override {
    if (task.valid()) {
      task.abort();
      runtime::block_on(task.join());
    }
  }

  void start() {
    task = runtime::spawn(run_depth_feed(host, state, std::move(*depth_rx), std::move(*shutdown_rx)));
  }
  void send(DepthEvent e) { ASSERT_TRUE(runtime::block_on(depth_tx->send(std::move(e)))); }
  // Joins with a bound, so that a task that does not end fails the test instead of hanging it.
  bool ends_within(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!task.finished()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    runtime::block_on(task.join());
    task = {};
    return true;
  }
  // The next record that counts `n` events, looking at each record once from the one after `seen_records`;
  // none when one counts more, or when no record comes for a while: a feed that stops fails instead of
  // hanging, however long the rows take to go through.
  std::optional<std::string> record_with_count(std::uint64_t n) {
    for (;;) {
      const auto record = host->wait_for("depth-update", seen_records + 1, 10s);
      if (!record) return std::nullopt;
      ++seen_records;
      const auto count = parse(record->json)["update_count"].GetUint64();
      if (count == n) return record->json;
      if (count > n) return std::nullopt;
    }
  }
  std::size_t seen_records = 0;
  std::uint64_t book_updates() {
    return runtime::block_on([](std::shared_ptr<AppState> s) -> runtime::Async<std::uint64_t> {
      co_return (co_await s->book.lock())->update_count;
    }(state));
  }

  std::shared_ptr<RecordingHost> host = RecordingHost::create();
  std::shared_ptr<AppState> state = std::make_shared<AppState>(Args{});
  std::optional<runtime::Sender<DepthEvent>> depth_tx;
  std::optional<runtime::Receiver<DepthEvent>> depth_rx;
  std::optional<runtime::WatchSender<bool>> shutdown_tx;
  std::optional<runtime::WatchReceiver<bool>> shutdown_rx;
  runtime::TaskHandle task;
};

// A session's first tick shows its book whatever it holds, so the page never keeps another session's
// ladder: an empty book gives empty sides and no best prices. After that, a quiet book emits nothing.
TEST_F(ShellDepthFeed, FirstTickShowsTheEmptyBookThenAQuietBookEmitsNothing) {
  testing::LogCapture logs;
  start();
  const auto first = host->wait_for("depth-update", 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->json,
            R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0,)"
            R"("pressure":1.0,"pressure_z":null,"cumulative_delta":0.0,"upticks":0,"downticks":0,)"
            R"("total_volume":0.0,"vwap":0.0})");
  std::this_thread::sleep_for(350ms);  // three more ticks
  EXPECT_EQ(host->count("depth-update"), 1u);
  shutdown_tx->send(true);
  ASSERT_TRUE(ends_within(2s));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "vantrel_gui", "IBKR background task shutting down"));
  EXPECT_EQ(host->event_names(), std::vector<std::string>{"depth-update"});
}

TEST_F(ShellDepthFeed, EachChangeGivesOneRecordWithTheBook) {
  // Queued before the start, so that the first tick's record already holds it.
  send(row(Side::Bid, 0, 10.01, 300, "ARCA"));
  start();
  auto first = host->wait_for("depth-update", 1);
  ASSERT_TRUE(first);
  auto d = parse(first->json);
  EXPECT_EQ(d["update_count"].GetUint64(), 1u);
  ASSERT_EQ(d["bids"].Size(), 1u);
  EXPECT_DOUBLE_EQ(d["bids"][0]["price"].GetDouble(), 10.01);
  EXPECT_EQ(d["bids"][0]["total_size"].GetInt64(), 300);
  EXPECT_TRUE(d["asks"].Empty());
  EXPECT_TRUE(d["best_ask"].IsNull());
  EXPECT_TRUE(d["spread"].IsNull());

  // A delete of an empty position still changes the count, so it still emits.
  send(row(Side::Ask, 7, 0.0, 0, "", DepthOperation::Delete));
  auto second = host->wait_for("depth-update", 2);
  ASSERT_TRUE(second);
  EXPECT_EQ(parse(second->json)["update_count"].GetUint64(), 2u);

  // Nothing further without a change.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host->count("depth-update"), 2u);
}

TEST_F(ShellDepthFeed, EventsBeforeTheFirstTickAreAppliedTogether) {
  // Queued before the task starts: all are applied before the first tick is taken.
  send(row(Side::Bid, 0, 10.00, 100, "ARCA"));
  send(row(Side::Bid, 1, 10.00, 250, "NSDQ"));
  send(row(Side::Ask, 0, 10.05, 400, "ARCA"));
  // The first tick is due at once and the flag asks for a record: still every waiting event comes first.
  state->depth_dirty.store(true);
  start();
  auto first = host->wait_for("depth-update", 1);
  ASSERT_TRUE(first);
  auto d = parse(first->json);
  EXPECT_EQ(d["update_count"].GetUint64(), 3u);
  ASSERT_EQ(d["bids"].Size(), 1u);
  EXPECT_EQ(d["bids"][0]["total_size"].GetInt64(), 350);
  // Largest first within the level.
  EXPECT_STREQ(d["bids"][0]["exchanges"][0][0].GetString(), "NSDQ");
  EXPECT_EQ(d["bids"][0]["exchanges"][0][1].GetInt64(), 250);
  EXPECT_DOUBLE_EQ(d["best_bid"].GetDouble(), 10.00);
  EXPECT_DOUBLE_EQ(d["best_ask"].GetDouble(), 10.05);
  EXPECT_NEAR(d["spread"].GetDouble(), 0.05, 1e-12);
  // 350 bid over 400 ask over the shown levels.
  EXPECT_DOUBLE_EQ(d["pressure"].GetDouble(), 350.0 / 400.0);
  EXPECT_TRUE(d["pressure_z"].IsNull());
  EXPECT_EQ(host->count("depth-update"), 1u);
}

TEST_F(ShellDepthFeed, DirtyDepthReEmitsCutToTheNewDepth) {
  for (int i = 0; i < 12; ++i) send(row(Side::Bid, i, 100.0 - i, 10 + i));
  start();
  auto first = host->wait_for("depth-update", 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(parse(first->json)["bids"].Size(), 12u);  // depth 15 by default

  // What set_depth does: store the depth, then raise the flag.
  runtime::block_on([](std::shared_ptr<AppState> s) -> runtime::Async<void> {
    *co_await s->depth.lock() = 10;
    s->depth_dirty.store(true);
  }(state));
  auto second = host->wait_for("depth-update", 2);
  ASSERT_TRUE(second);
  auto d = parse(second->json);
  EXPECT_EQ(d["bids"].Size(), 10u);
  EXPECT_EQ(d["update_count"].GetUint64(), 12u);  // the book did not change
  EXPECT_DOUBLE_EQ(d["bids"][9]["price"].GetDouble(), 91.0);
  EXPECT_FALSE(state->depth_dirty.load());  // swapped back by the tick
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(host->count("depth-update"), 2u);
}

TEST_F(ShellDepthFeed, StatisticsAdvanceOncePerRecordNotPerEvent) {
  // Five records with equal pressure, then a sixth: the z-score needs five pressures. The first pair waits
  // before the start, so the first tick's record holds it.
  for (int i = 1; i <= 5; ++i) {
    send(row(Side::Bid, 0, 10.0, 100));
    send(row(Side::Ask, 0, 10.1, 100));
    if (i == 1) start();
    ASSERT_TRUE(host->wait_for("depth-update", static_cast<std::size_t>(i)));
    auto d = parse(host->events_named("depth-update").back().json);
    EXPECT_EQ(d["pressure_z"].IsNull(), i < 5) << "record " << i;
  }
}

TEST_F(ShellDepthFeed, ShutdownWinsOverWaitingEvents) {
  testing::LogCapture logs;
  for (int i = 0; i < 50; ++i) send(row(Side::Bid, i, 10.0 + i, 1));
  shutdown_tx->send(true);
  start();
  ASSERT_TRUE(ends_within(2s));
  EXPECT_EQ(book_updates(), 0u);
  EXPECT_TRUE(host->events().empty());
  EXPECT_TRUE(logs.contains(spdlog::level::info, "vantrel_gui", "IBKR background task shutting down"));
}

TEST_F(ShellDepthFeed, StreamEndTellsThePageOnceAndKeepsTheTitle) {
  testing::LogCapture logs;
  runtime::block_on([](std::shared_ptr<AppState> s) -> runtime::Async<void> {
    *co_await s->connected.lock() = true;
    *co_await s->symbol.lock() = "ABAT";
    *co_await s->ibkr_rows.lock() = 17;
  }(state));
  send(row(Side::Bid, 0, 10.0, 5));
  send(row(Side::Bid, 1, 10.1, 5));
  depth_tx.reset();  // the forwarder ends: the channel closes after the buffered events
  start();
  ASSERT_TRUE(ends_within(2s));
  EXPECT_EQ(book_updates(), 2u);  // drained first
  ASSERT_EQ(host->event_names(), std::vector<std::string>{"connection-status"});
  EXPECT_EQ(host->events()[0].json, R"({"connected":false,"symbol":"ABAT","ibkr_rows":17})");
  EXPECT_TRUE(host->titles().empty());
  EXPECT_FALSE(*runtime::block_on(state->connected.lock()));
  EXPECT_TRUE(logs.contains(spdlog::level::info, "vantrel_gui", "IBKR depth stream ended"));
}

TEST_F(ShellDepthFeed, FailedEmitIsNotRetried) {
  host->fail_emits(true);
  send(row(Side::Bid, 0, 10.0, 5));
  start();
  ASSERT_TRUE(host->wait_for("depth-update", 1));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host->count("depth-update"), 1u);
  host->fail_emits(false);
  send(row(Side::Bid, 0, 10.0, 6));
  auto next = host->wait_for("depth-update", 2);
  ASSERT_TRUE(next);
  EXPECT_EQ(parse(next->json)["update_count"].GetUint64(), 2u);
}

// The line a full book writes for ABAT, and how many of them the records hold.
const std::string BOOK_FULL_WARNING =
    "Order book for ABAT is full (10000 rows or 1048576 market-maker bytes on a side): rows at new "
    "positions are not stored";
std::size_t book_full_warnings(const std::vector<testing::LogRecord>& records) {
  return static_cast<std::size_t>(std::count(
      records.begin(), records.end(), testing::LogRecord{spdlog::level::warn, "vantrel_gui", BOOK_FULL_WARNING}));
}

// A gateway that keeps sending rows at new positions: the book keeps its bound, the page still gets every
// row it holds, and each session says so once.
TEST_F(ShellDepthFeed, AFullBookWarnsOncePerSession) {
  testing::LogCapture logs;
  runtime::block_on([](std::shared_ptr<AppState> s) -> runtime::Async<void> {
    *co_await s->symbol.lock() = "ABAT";
  }(state));
  const auto limit = static_cast<std::int32_t>(book::SIDE_ROW_LIMIT);
  for (std::size_t session = 1; session <= 2; ++session) {
    SCOPED_TRACE(session);
    // What a session start does before the task starts: a new book.
    runtime::block_on([](std::shared_ptr<AppState> s) -> runtime::Async<void> {
      book::OrderBook fresh;  // GCC 12: not an aggregate temporary; see common/workarounds.hpp
      *co_await s->book.lock() = std::move(fresh);
    }(state));
    const std::size_t records = host->count("depth-update");
    seen_records = records;
    start();
    // Every row at one price, so the one level lists every row the book holds.
    for (std::int32_t pos = 0; pos < limit + 50; ++pos) send(row(Side::Bid, pos, 10.0, 1, "ARCA"));
    const auto sent = static_cast<std::uint64_t>(limit + 50);
    ASSERT_TRUE(record_with_count(sent));
    EXPECT_EQ(book_full_warnings(logs.records()), session);
    // Later refusals, after a record was built, say nothing more.
    for (std::int32_t pos = limit + 50; pos < limit + 60; ++pos) send(row(Side::Bid, pos, 10.0, 1, "ARCA"));
    send(row(Side::Bid, 0, 10.0, 2, "NSDQ"));  // a held position still changes
    const auto last = record_with_count(sent + 11);
    ASSERT_TRUE(last);
    const auto d = parse(*last);
    ASSERT_EQ(d["bids"].Size(), 1u);
    EXPECT_EQ(d["bids"][0]["exchanges"].Size(), book::SIDE_ROW_LIMIT);
    EXPECT_EQ(d["bids"][0]["total_size"].GetInt64(), limit + 1);
    EXPECT_STREQ(d["bids"][0]["exchanges"][0][0].GetString(), "NSDQ");
    EXPECT_GT(host->count("depth-update"), records);
    EXPECT_EQ(book_full_warnings(logs.records()), session) << "one line per session";

    shutdown_tx->send(true);
    ASSERT_TRUE(ends_within(2s));
    fresh_channels();
  }
}

// A gateway that swaps the short texts of the rows it holds for long ones: the rows the bytes hold no room
// for keep their texts but take their sizes, and the session says the book is full once.
TEST_F(ShellDepthFeed, HeldBackTextsWarnOnce) {
  testing::LogCapture logs;
  runtime::block_on([](std::shared_ptr<AppState> s) -> runtime::Async<void> {
    *co_await s->symbol.lock() = "ABAT";
  }(state));
  constexpr std::int32_t ROWS = 20;
  const auto U = DepthOperation::Update;
  // 256 KiB each, its own per row: three fit beside the short texts, the fourth would pass 1 MiB.
  const auto long_text = [](std::int32_t pos) { return std::to_string(pos) + std::string(256u << 10, 'L'); };
  const auto count_texts = [](const rapidjson::Value& level, auto pred) {
    std::size_t n = 0;
    for (const auto& pair : level["exchanges"].GetArray()) n += pred(std::string(pair[0].GetString()));
    return n;
  };
  start();
  for (std::int32_t pos = 0; pos < ROWS; ++pos) send(row(Side::Bid, pos, 10.0, 1, "ARCA"));
  ASSERT_TRUE(record_with_count(ROWS));
  EXPECT_EQ(book_full_warnings(logs.records()), 0u) << "short texts fit";

  for (std::int32_t pos = 0; pos < ROWS; ++pos) send(row(Side::Bid, pos, 10.0, 10 + pos, long_text(pos), U));
  const auto first = record_with_count(2 * ROWS);
  ASSERT_TRUE(first);
  EXPECT_EQ(book_full_warnings(logs.records()), 1u);
  auto d = parse(*first);
  ASSERT_EQ(d["bids"].Size(), 1u);
  EXPECT_EQ(d["bids"][0]["exchanges"].Size(), static_cast<std::size_t>(ROWS));
  EXPECT_EQ(d["bids"][0]["total_size"].GetInt64(), 10 * ROWS + ROWS * (ROWS - 1) / 2) << "every new size";
  const auto is_long = [](const std::string& t) { return t.size() > (256u << 10); };
  EXPECT_EQ(count_texts(d["bids"][0], is_long), 3u);
  EXPECT_EQ(count_texts(d["bids"][0], [](const std::string& t) { return t == "ARCA"; }),
            static_cast<std::size_t>(ROWS - 3));

  // Held back again, and a new position refused: the session has said it.
  for (std::int32_t pos = 3; pos < ROWS; ++pos) send(row(Side::Bid, pos, 10.0, 100, long_text(pos), U));
  send(row(Side::Bid, ROWS, 10.0, 1, long_text(ROWS)));
  const auto last = record_with_count(2 * ROWS + (ROWS - 3) + 1);
  ASSERT_TRUE(last);
  d = parse(*last);
  EXPECT_EQ(d["bids"][0]["exchanges"].Size(), static_cast<std::size_t>(ROWS));
  EXPECT_EQ(d["bids"][0]["total_size"].GetInt64(), 10 + 11 + 12 + 100 * (ROWS - 3));
  EXPECT_EQ(count_texts(d["bids"][0], is_long), 3u);
  EXPECT_EQ(book_full_warnings(logs.records()), 1u) << "one line per session";
}

TEST_F(ShellDepthFeed, AbortEndsTheTaskWithoutALine) {
  testing::LogCapture logs;
  start();
  ASSERT_TRUE(host->wait_for("depth-update", 1));  // the first tick's
  task.abort();
  ASSERT_TRUE(ends_within(2s));
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(host->event_names(), std::vector<std::string>{"depth-update"});
}

// Trade feed: channels and a shutdown signal of its own.
struct TradeFeedParts {
  TradeFeedParts() {
    auto [tx, rx] = runtime::channel<TradeEvent>(1000);
    trade_tx.emplace(std::move(tx));
    trade_rx.emplace(std::move(rx));
    auto [stx, srx] = runtime::watch(false);
    shutdown_tx.emplace(std::move(stx));
    shutdown_rx.emplace(std::move(srx));
  }
  std::optional<runtime::Sender<TradeEvent>> trade_tx;
  std::optional<runtime::Receiver<TradeEvent>> trade_rx;
  std::optional<runtime::WatchSender<bool>> shutdown_tx;
  std::optional<runtime::WatchReceiver<bool>> shutdown_rx;
};

TEST(ShellTradeFeed, EveryTradeInOrderThenQuietEnd) {
  testing::LogCapture logs;
  auto host = RecordingHost::create();
  TradeFeedParts p;
  auto task = runtime::spawn(run_trade_feed(host, std::move(*p.trade_rx), std::move(*p.shutdown_rx)));
  const std::vector<TradeEvent> trades = {
      {"14:30:01", "NSDQ", 10.25, 100}, {"14:30:01", "ARCA", 10.26, 5}, {"14:30:02", "", 1.5, 0}};
  for (const auto& t : trades) ASSERT_TRUE(runtime::block_on(p.trade_tx->send(t)));
  ASSERT_TRUE(host->wait_for("trade-update", 3));
  const auto events = host->events_named("trade-update");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].json, R"({"time":"14:30:01","price":10.25,"size":100,"exchange":"NSDQ"})");
  EXPECT_EQ(events[1].json, R"({"time":"14:30:01","price":10.26,"size":5,"exchange":"ARCA"})");
  EXPECT_EQ(events[2].json, R"({"time":"14:30:02","price":1.5,"size":0,"exchange":""})");

  p.trade_tx.reset();
  runtime::block_on(task.join());
  EXPECT_EQ(host->events().size(), 3u);
  EXPECT_TRUE(logs.records().empty());
}

TEST(ShellTradeFeed, ShutdownWinsOverQueuedTrades) {
  auto host = RecordingHost::create();
  TradeFeedParts p;
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(runtime::block_on(p.trade_tx->send(TradeEvent{"00:00:00", "X", 1.0, i})));
  p.shutdown_tx->send(true);
  auto task = runtime::spawn(run_trade_feed(host, std::move(*p.trade_rx), std::move(*p.shutdown_rx)));
  runtime::block_on(task.join());
  EXPECT_TRUE(host->events().empty());
  // The receiver went with the task: the forwarder learns it at its next send.
  EXPECT_FALSE(runtime::block_on(p.trade_tx->send(TradeEvent{})));
}

TEST(ShellTradeFeed, FailedEmitDoesNotStopTheFeed) {
  auto host = RecordingHost::create();
  host->fail_emits(true);
  TradeFeedParts p;
  auto task = runtime::spawn(run_trade_feed(host, std::move(*p.trade_rx), std::move(*p.shutdown_rx)));
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(runtime::block_on(p.trade_tx->send(TradeEvent{"00:00:00", "X", 1.0, i})));
  EXPECT_TRUE(host->wait_for("trade-update", 3));
  p.shutdown_tx->send(true);
  runtime::block_on(task.join());
}

// While the host holds emits (the page is behind), the feed holds the trade in hand and reads no
// further: the channel fills and the forwarder's next send waits. Released, every trade follows in order.
TEST(ShellTradeFeed, AWaitingEmitFillsTheChannelThenEveryTradeFollowsInOrder) {
  auto host = RecordingHost::create();
  host->hold_emits();
  TradeFeedParts p;
  auto task = runtime::spawn(run_trade_feed(host, std::move(*p.trade_rx), std::move(*p.shutdown_rx)));
  ASSERT_TRUE(runtime::block_on(p.trade_tx->send(TradeEvent{"00:00:00", "X", 1.0, 0})));
  ASSERT_TRUE(host->wait_for_waiting(1));
  std::int64_t sent = 1;
  while (p.trade_tx->try_send(TradeEvent{"00:00:00", "X", 1.0, sent})) ++sent;
  EXPECT_EQ(sent, 1 + 1000) << "the one in hand and a full channel";
  EXPECT_TRUE(host->events().empty());

  host->release_emits();
  ASSERT_TRUE(host->wait_for("trade-update", static_cast<std::size_t>(sent)));
  const auto events = host->events_named("trade-update");
  ASSERT_EQ(events.size(), static_cast<std::size_t>(sent));
  for (std::int64_t i = 0; i < sent; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(parse(events[static_cast<std::size_t>(i)].json)["size"].GetInt64(), i);
  }
  p.trade_tx.reset();
  runtime::block_on(task.join());
}

// A stop of the session while the feed waits for the host: the abort ends the wait and the task.
TEST(ShellTradeFeed, StopWhileWaitingForTheHostEndsTheTask) {
  auto host = RecordingHost::create();
  host->hold_emits();
  TradeFeedParts p;
  auto task = runtime::spawn(run_trade_feed(host, std::move(*p.trade_rx), std::move(*p.shutdown_rx)));
  ASSERT_TRUE(runtime::block_on(p.trade_tx->send(TradeEvent{"00:00:00", "X", 1.0, 0})));
  ASSERT_TRUE(host->wait_for_waiting(1));
  p.shutdown_tx->send(true);
  task.abort();
  auto joined = std::async(std::launch::async, [&] { runtime::block_on(task.join()); });
  ASSERT_EQ(joined.wait_for(10s), std::future_status::ready) << "the feed still waits for the host";
  EXPECT_TRUE(host->events().empty());
  EXPECT_FALSE(runtime::block_on(p.trade_tx->send(TradeEvent{})));
}

TEST(ShellVolumeFeed, OnlyTheLatestReadingReachesTheNextDepthRecord) {
  auto host = RecordingHost::create();
  auto state = std::make_shared<AppState>(Args{});
  auto [vtx, vrx] = runtime::channel<VolumeEvent>(200);
  auto [dtx, drx] = runtime::channel<DepthEvent>(1000);
  auto [stx, srx] = runtime::watch(false);
  auto volume = runtime::spawn(run_volume_feed(state, std::move(vrx), srx));
  ASSERT_TRUE(runtime::block_on(vtx.send(VolumeEvent{1000.0, 10.5})));
  ASSERT_TRUE(runtime::block_on(vtx.send(VolumeEvent{2500.0, 10.75})));
  { auto gone = std::move(vtx); }  // closed after the two readings: the task drains them, then ends
  runtime::block_on(volume.join());
  EXPECT_EQ(*runtime::block_on(state->total_volume.lock()), 2500.0);
  EXPECT_EQ(*runtime::block_on(state->vwap.lock()), 10.75);

  auto depth = runtime::spawn(run_depth_feed(host, state, std::move(drx), srx));
  ASSERT_TRUE(runtime::block_on(dtx.send(row(Side::Bid, 0, 10.0, 1))));
  auto rec = host->wait_for("depth-update", 1);
  ASSERT_TRUE(rec);
  auto d = parse(rec->json);
  EXPECT_EQ(d["total_volume"].GetDouble(), 2500.0);
  EXPECT_EQ(d["vwap"].GetDouble(), 10.75);
  stx.send(true);
  runtime::block_on(depth.join());
}

TEST(ShellVolumeFeed, ShutdownWinsOverQueuedReadings) {
  auto state = std::make_shared<AppState>(Args{});
  auto [vtx, vrx] = runtime::channel<VolumeEvent>(200);
  auto [stx, srx] = runtime::watch(false);
  ASSERT_TRUE(runtime::block_on(vtx.send(VolumeEvent{1000.0, 10.5})));
  stx.send(true);
  auto volume = runtime::spawn(run_volume_feed(state, std::move(vrx), std::move(srx)));
  runtime::block_on(volume.join());
  EXPECT_EQ(*runtime::block_on(state->total_volume.lock()), 0.0);
  EXPECT_EQ(*runtime::block_on(state->vwap.lock()), 0.0);
}

}  // namespace
}  // namespace vantrel::shell
