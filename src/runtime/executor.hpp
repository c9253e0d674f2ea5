#pragma once
// The process's thread pool and the bridge from blocking code into it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <exception>
#include <future>
#include <utility>

#include "runtime/async.hpp"

namespace vantrel::runtime {

// The process's multi-threaded pool (max(2, hardware_concurrency) threads), created on first use.
// At exit the pool is stopped and its threads joined; work still pending is abandoned.
asio::any_io_executor executor();

// True on one of the pool's own threads.
bool on_pool_thread();

// A strand on the pool. Prefer it to make_strand(executor()): a strand of any_io_executor no longer
// fits inside an any_io_executor, and the shared copy Asio then makes is released through a fence
// that ThreadSanitizer cannot see, which shows up as false data races.
using PoolStrand = asio::strand<asio::io_context::executor_type>;
PoolStrand make_pool_strand();
// A strand on the runtime's single I/O thread (also a thread of the pool for on_pool_thread and block_on).
// Work that hands items along a pipeline at a high rate shares it: a hand-off there wakes no other thread.
PoolStrand make_io_strand();

// One thread of its own for calls that block for long (malloc_trim: most of a second on a busy machine),
// created on first use: the pool's threads are shared by every task and the I/O thread reads the gateway, so
// neither may be held by such a call. Work posted here runs one piece at a time, in the order posted; the thread
// counts as one of the pool for on_pool_thread and block_on. At exit the piece under way ends first and the rest
// is abandoned, as on the pool.
asio::any_io_executor blocking_executor();

namespace detail {
template <class T>
Async<void> fulfil(Async<T> body, std::promise<T>* out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      out->set_value();
    } else {
      T value = co_await std::move(body);
      out->set_value(std::move(value));
    }
  } catch (...) {
    out->set_exception(std::current_exception());
  }
}
void check_not_on_pool();  // throws std::logic_error: blocking a pool thread can starve the pool
}  // namespace detail

// Runs body on a strand of the pool and blocks the calling (non-pool) thread until it ends; rethrows what it
// threw. For main() and tests.
template <class T>
T block_on(Async<T> body) {
  detail::check_not_on_pool();
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(make_pool_strand(), detail::fulfil<T>(std::move(body), &done), asio::detached);
  return result.get();
}
inline void block_on(Async<void> body) { block_on<void>(std::move(body)); }

}  // namespace vantrel::runtime
