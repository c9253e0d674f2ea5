#pragma once
// The coroutine vocabulary every asynchronous piece of the program shares.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace vantrel::runtime {
namespace asio = boost::asio;
template <class T>
using Async = asio::awaitable<T>;

namespace detail {
// Abort is sticky on the coroutine's cancellation state: once it is set, every wait of ours
// throws operation_aborted, even one that could have completed at once.
inline void throw_if_aborted(const asio::cancellation_state& cs) {
  if (cs.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
}
}  // namespace detail
}  // namespace vantrel::runtime
