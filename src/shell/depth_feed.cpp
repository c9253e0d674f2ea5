#include "shell/depth_feed.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "book/order_book.hpp"
#include "book/price_levels.hpp"
#include "common/log.hpp"
#include "runtime/feed_wait.hpp"
#include "runtime/interval.hpp"
#include "shell/session.hpp"

namespace vantrel::shell {
namespace {

struct BookView {
  std::vector<book::AggregatedLevel> bids;
  std::vector<book::AggregatedLevel> asks;
  std::optional<double> best_bid;
  std::optional<double> best_ask;
  std::optional<double> spread;
  std::uint64_t update_count = 0;
};

BookView read_book(const book::OrderBook& b, std::uint64_t depth) {
  const auto n = static_cast<std::size_t>(depth);
  return BookView{book::aggregate_levels(b.bids, n, true),
                  book::aggregate_levels(b.asks, n, false),
                  book::best_bid(b),
                  book::best_ask(b),
                  book::spread(b),
                  b.update_count};
}

DepthUpdatePayload make_payload(BookView view, const book::StatsSnapshot& s, double total_volume,
                                double vwap) {
  DepthUpdatePayload p;
  p.bids = std::move(view.bids);
  p.asks = std::move(view.asks);
  p.spread = view.spread;
  p.best_bid = view.best_bid;
  p.best_ask = view.best_ask;
  p.update_count = view.update_count;
  p.pressure = s.pressure;
  p.pressure_z = s.pressure_z;
  p.cumulative_delta = s.cumulative_delta;
  p.upticks = s.upticks;
  p.downticks = s.downticks;
  p.total_volume = total_volume;
  p.vwap = vwap;
  return p;
}

runtime::Async<void> end_of_stream(AppHandle& app, AppState& state) {
  log::gui().info("IBKR depth stream ended");
  *co_await state.connected.lock() = false;
  co_await tell_not_connected(app, state);
}

// Once per session (each session has its own book and its own task): the gateway keeps sending rows for
// positions the book has no room for, or market-maker texts the book holds back at positions it holds.
runtime::Async<void> warn_book_full(AppState& state) {
  const std::optional<std::string> symbol = *co_await state.symbol.lock();
  log::gui().warn("Order book for {} is full ({} rows or {} market-maker bytes on a side): rows at new "
                  "positions are not stored",
                  symbol.value_or(""), book::SIDE_ROW_LIMIT, book::SIDE_MAKER_BYTES_LIMIT);
}

}  // namespace

runtime::Async<bool> depth_emit_step(AppHandle& app, AppState& state, bool& book_changed) {
  // Swapped before the depth is read: a set_depth landing after this keeps the flag for the next tick.
  const bool dirty = state.depth_dirty.exchange(false);
  if (!dirty && !book_changed) co_return false;

  const std::uint64_t depth = *co_await state.depth.lock();
  BookView view;
  {
    auto b = co_await state.book.lock();
    view = read_book(*b, depth);
  }
  book::StatsSnapshot snapshot;
  {
    auto s = co_await state.stats.lock();
    snapshot = book::update_stats(*s, view.bids, view.asks, view.best_bid);
  }
  const double total_volume = *co_await state.total_volume.lock();
  const double vwap = *co_await state.vwap.lock();

  // Waits while the page is behind; the depth rows queue up meanwhile and are applied at once after.
  auto emitting =
      app.emit(DEPTH_UPDATE_EVENT, to_json(make_payload(std::move(view), snapshot, total_volume, vwap)));
  (void)co_await std::move(emitting);
  book_changed = false;
  co_return true;
}

runtime::Async<void> run_depth_feed(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                    runtime::Receiver<DepthEvent> depth_rx,
                                    runtime::WatchReceiver<bool> shutdown_rx) {
  // The shutdown first, then the channel, then the tick grid: one wait for all three.
  runtime::FeedWait<DepthEvent> wait(shutdown_rx, depth_rx);
  runtime::Interval interval(DEPTH_EMIT_INTERVAL);
  // Set from the start: the first tick shows the page this session's book whatever it holds, an empty one
  // too, in place of the previous session's.
  bool book_changed = true;
  bool warned_full = false;
  std::vector<DepthEvent> events;

  for (;;) {
    switch (co_await wait.next_all(events, interval.deadline())) {
      case runtime::FeedStep::Shutdown:
        log::gui().info("IBKR background task shutting down");
        co_return;
      case runtime::FeedStep::SenderGone:
        co_return;
      case runtime::FeedStep::Items: {
        // Everything the channel held, under one hold of the book's lock.
        bool bounded = false;
        {
          auto b = co_await state->book.lock();
          for (auto& ev : events)
            bounded |= book::apply_depth_event(*b, std::move(ev)) != book::Applied::Done;
        }
        events.clear();
        book_changed = true;
        if (bounded && !warned_full) {
          warned_full = true;
          co_await warn_book_full(*state);
        }
        break;
      }
      case runtime::FeedStep::Closed:
        co_await end_of_stream(*app, *state);
        co_return;
      case runtime::FeedStep::Due:
        interval.consume(std::chrono::steady_clock::now());
        co_await depth_emit_step(*app, *state, book_changed);
        break;
    }
  }
}

}  // namespace vantrel::shell
