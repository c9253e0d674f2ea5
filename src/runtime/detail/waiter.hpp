#pragma once
// The one suspension primitive the runtime's waits are built from.
//
// Flow: suspend(init) parks the calling coroutine; init receives a Waiter and files it in
// some queue under that queue's lock, installing its own cancellation handler. Whoever
// takes the Waiter out of its queue (a wake, a timeout, an abort) calls complete() once.
// complete() runs the handler on the coroutine's own executor and clears the cancellation
// slot there: with tasks on strands, that keeps the slot away from a concurrent abort.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/async.hpp"
#include "runtime/executor.hpp"

namespace vantrel::runtime::detail {

// A type-erased completion handler of our own: Boost 1.81's any_completion_handler recurses without end
// (why, and when this can go: common/workarounds.hpp).
struct ErasedHandler {
  virtual ~ErasedHandler() = default;
  virtual void call(boost::system::error_code ec, bool value) = 0;  // deletes this before the upcall
};
template <class H>
struct HandlerImpl final : ErasedHandler {
  explicit HandlerImpl(H&& h) : handler(std::move(h)) {}
  void call(boost::system::error_code ec, bool value) override {
    H local(std::move(handler));
    delete this;
    std::move(local)(ec, value);
  }
  H handler;
};

struct Waiter {
  std::unique_ptr<ErasedHandler> handler;
  asio::cancellation_slot slot;
  asio::any_io_executor executor;
  std::optional<std::chrono::steady_clock::time_point> deadline;
};
using WaiterPtr = std::shared_ptr<Waiter>;

// Resumes the waiter's coroutine with (ec, value). Call at most once per Waiter, outside any lock
// that the resumed coroutine might take.
void complete(WaiterPtr w, boost::system::error_code ec, bool value);

// Parks the coroutine; the result is the value passed to complete(), an error is thrown.
template <class Init>
Async<bool> suspend(Init init) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code, bool)>(
      [init = std::move(init)](auto handler) mutable {
        auto w = std::make_shared<Waiter>();
        w->slot = asio::get_associated_cancellation_slot(handler);
        w->executor = asio::get_associated_executor(handler, executor());
        w->handler = std::make_unique<HandlerImpl<decltype(handler)>>(std::move(handler));
        init(std::move(w));
      },
      asio::use_awaitable);
}

}  // namespace vantrel::runtime::detail
