#include "shell/commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/product.hpp"
#include "shell/normalize.hpp"
#include "shell/session.hpp"

namespace vantrel::shell {

runtime::Async<Status> connect(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                               std::string symbol, std::uint64_t depth, std::uint64_t call) {
  auto normalized = checked_symbol(symbol);
  if (!normalized) co_return err(std::move(normalized).error());
  *co_await state->depth.lock() = std::max(depth, MIN_DISPLAY_DEPTH);
  co_return co_await start_session(std::move(*normalized), std::move(app), std::move(state), call);
}

runtime::Async<void> disconnect(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                std::uint64_t call) {
  // Every start of an earlier call was told when this call was dispatched. Held to the end, so that a start
  // of a later call tells the page only after this one's "not connected".
  auto in_place = co_await state->session_call.lock();
  // A start of a later call has put its session in place: its own stop ended what this call was to end,
  // and the page, told of that session after this call, is to keep it.
  if (*in_place > call) co_return;
  (void)co_await stop_session(*state);
  co_await tell_not_connected(*app, *state);
  if (auto window = main_window(*app)) (void)window->set_title(PRODUCT_NAME);
}

runtime::Async<Status> set_depth(std::shared_ptr<AppHandle> app, std::shared_ptr<AppState> state,
                                 std::uint64_t depth, std::uint64_t call) {
  const std::uint64_t d = std::max(depth, MIN_DISPLAY_DEPTH);
  *co_await state->depth.lock() = d;
  state->depth_dirty.store(true);
  const std::int32_t r = *co_await state->ibkr_rows.lock();

  // The band test in 64 bits, so that neither r - D nor D + 5 can overflow.
  const std::int64_t D = static_cast<std::int32_t>(static_cast<std::uint32_t>(d));
  if (r >= D && static_cast<std::int64_t>(r) - D < ROWS_HEADROOM) co_return Status{};

  const std::int64_t wanted = D + ROWS_HEADROOM;
  const auto new_rows =
      static_cast<std::int32_t>(std::min<std::int64_t>(wanted, std::numeric_limits<std::int32_t>::max()));
  *co_await state->ibkr_rows.lock() = new_rows;

  // The symbol is the one stored when this call's turn comes, left by the connects made before it.
  co_return co_await restart_session(std::move(app), std::move(state), call);
}

runtime::Async<void> set_stats_visible(std::shared_ptr<AppState> state, bool visible) {
  *co_await state->stats_visible.lock() = visible;
}

runtime::Async<Status> set_always_on_top(std::shared_ptr<Window> window, std::shared_ptr<AppState> state,
                                         bool enabled) {
  *co_await state->always_on_top.lock() = enabled;
  if (!window) co_return err(std::string("no calling window"));
  co_return co_await window->set_always_on_top(enabled);
}

runtime::Async<StatePayload> get_state(std::shared_ptr<AppState> state) {
  // The page asks for the state each time it has loaded, once it listens for the events: the next depth
  // tick shows it the book it holds, also one that does not change.
  state->depth_dirty.store(true);
  // Held together in this order; the guards go out of scope in reverse, always_on_top first.
  auto symbol = co_await state->symbol.lock();
  auto connected = co_await state->connected.lock();
  auto depth = co_await state->depth.lock();
  auto rows = co_await state->ibkr_rows.lock();
  auto company_info = co_await state->company_info.lock();
  auto stats_visible = co_await state->stats_visible.lock();
  auto always_on_top = co_await state->always_on_top.lock();
  co_return StatePayload{*symbol, *connected, *depth, *rows, *company_info, *stats_visible, *always_on_top};
}

runtime::Async<Status> close_window(std::shared_ptr<Window> window) {
  if (!window) co_return err(std::string("no calling window"));
  co_return co_await window->close();
}

}  // namespace vantrel::shell
