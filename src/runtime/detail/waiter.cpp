#include "runtime/detail/waiter.hpp"

#include <boost/asio/post.hpp>

namespace vantrel::runtime::detail {

void complete(WaiterPtr w, boost::system::error_code ec, bool value) {
  auto ex = w->executor;
  // Posted, never run inline: the caller may be inside a cancellation handler stored in
  // the very slot that is cleared here, or hold locks the resumed coroutine wants.
  asio::post(ex, [w = std::move(w), ec, value]() mutable {
    if (w->slot.is_connected()) w->slot.clear();
    auto* h = w->handler.release();
    w.reset();
    h->call(ec, value);
  });
}

}  // namespace vantrel::runtime::detail
