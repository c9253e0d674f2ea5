#pragma once
// The one application state, shared by the host, the commands and the session's tasks.
// Every mutable member sits behind its own asynchronous mutex; take them one at a time
// (only get_state holds several, in a fixed order).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "book/book_stats.hpp"
#include "book/order_book.hpp"
#include "common/args.hpp"
#include "common/market_events.hpp"
#include "ibkr/forwarder_handle.hpp"
#include "runtime/mutex.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"
#include "shell/call_order.hpp"
#include "shell/host_api.hpp"

namespace vantrel::shell {

struct AppState {
  // Takes the initial display depth and rows from args before keeping them.
  explicit AppState(Args args);

  runtime::AsyncMutex<book::OrderBook> book;
  runtime::AsyncMutex<book::BookStats> stats;
  runtime::AsyncMutex<bool> connected{false};
  runtime::AsyncMutex<std::optional<std::string>> symbol;
  runtime::AsyncMutex<std::optional<CompanyInfoPayload>> company_info;
  runtime::AsyncMutex<std::int32_t> ibkr_rows;
  runtime::AsyncMutex<std::uint64_t> depth;  // the display depth, not floored at start
  runtime::AsyncMutex<std::optional<runtime::WatchSender<bool>>> shutdown_tx;
  runtime::AsyncMutex<std::optional<runtime::TaskHandle>> depth_task;
  runtime::AsyncMutex<std::optional<runtime::TaskHandle>> trade_task;
  runtime::AsyncMutex<std::optional<runtime::TaskHandle>> volume_task;
  // The session's subscription forwarders, stored with the shutdown sender and ended by stop_session
  // after the feed tasks.
  runtime::AsyncMutex<std::vector<ibkr::ForwarderHandle>> forwarders;
  const Args args;
  runtime::AsyncMutex<double> total_volume{0.0};
  runtime::AsyncMutex<double> vwap{0.0};
  // Held by a session start throughout; the start calls take it in the order of their tickets.
  runtime::AsyncLock session_lock;
  // Tickets of the page's calls in the order they were dispatched (auto-connect takes one at setup).
  CallOrder calls;
  // The ticket of the call whose start put the running session in place (0: none yet). A start holds it
  // across the steps that happen all together or not at all (what it stores and tells), and a disconnect
  // holds it to its end, so a disconnect lands before those steps or after them, never among them.
  runtime::AsyncMutex<std::uint64_t> session_call{0};
  runtime::AsyncMutex<bool> stats_visible{true};
  runtime::AsyncMutex<bool> always_on_top{false};
  // The depth feed's next tick emits even an unchanged book: a set_depth, or a get_state of a page that
  // loaded, since its last tick.
  std::atomic<bool> depth_dirty{false};
};

// The window labelled "main", or null when there is none.
std::shared_ptr<Window> main_window(AppHandle& app);

}  // namespace vantrel::shell
