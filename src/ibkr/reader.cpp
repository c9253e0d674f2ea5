// The connection's one reader: reads the socket while the gate has room and routes what it read.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/log.hpp"
#include "ibkr/client_state.hpp"
#include "ibkr/router.hpp"

namespace vantrel::ibkr::detail {

// The flag is checked and set under the mutex, so a second call returns at once. The loop runs on
// the strand and holds a share of the state.
void ClientState::start_reader() {
  {
    std::lock_guard lock(mutex_);
    if (reader_started_) return;
    reader_started_ = true;
  }
  asio::co_spawn(strand_, guarded(shared_from_this(), &ClientState::read_loop, "reader"), asio::detached);
}

runtime::Async<void> ClientState::read_loop() {
  for (;;) {
    // Frames already buffered are routed before the next read. False means a protocol error has
    // already finished the connection.
    if (!route_frames()) co_return;
    if (stopping()) {
      finish(Error::of(Error::Kind::Shutdown));
      co_return;
    }
    // When full, nothing is read until the subscriptions drain below half the bound or shutdown
    // begins. The loop then starts again from routing and the stop check.
    if (gate_->full()) {
      auto waiting = gate_->wait_for_room([this] { return stopping(); });
      co_await std::move(waiting);
      continue;
    }
    boost::system::error_code ec;
    // Straight into the frame reader's buffer: the bytes are copied once, into their route's batch.
    const auto room = frames_.space(SOCKET_READ_SIZE);
    const std::size_t n = co_await socket_.async_read_some(asio::buffer(room.data(), SOCKET_READ_SIZE),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    frames_.commit(n);
    if (stopping()) {
      finish(Error::of(Error::Kind::Shutdown));
      co_return;
    }
    if (ec) {
      // An orderly close by the gateway counts as a connection reset. Any other socket error is
      // passed on through Error::os.
      if (ec == asio::error::eof) {
        log::ibkr_client().warn("Gateway closed the connection");
        finish(Error::of(Error::Kind::ConnectionReset));
      } else {
        const Error e = Error::os(ec);
        log::ibkr_client().warn("Gateway connection lost: {}", e.display());
        finish(e);
      }
      co_return;
    }
  }
}

bool ClientState::route_frames() {
  routes_of_read_.clear();
  // The route is copied out under the lock, which keeps it alive after unlocking. route_read adds
  // a batch exactly when this returns true, so routes_of_read_ and the batches line up by index.
  const RouteOpen open = [this](std::int32_t id, FrameBatch& storage) {
    std::shared_ptr<Route> route;
    {
      std::lock_guard lock(mutex_);
      auto it = routes_.find(id);
      if (it != routes_.end()) route = it->second;
    }
    if (!route) return false;
    auto spare = route->spares.try_recv();
    if (spare.item) storage = std::move(*spare.item);
    routes_of_read_.push_back(std::move(route));
    return true;
  };
  route_read(frames_, scratch_, open, routed_);
  for (const auto& line : routed_.lines) log::ibkr_client().log(line.level, line.text);
  // One push and one wake-up per request and read. A released route drops its batch here.
  for (std::size_t i = 0; i < routed_.batches.size(); ++i) {
    auto& b = routed_.batches[i];
    auto& route = routes_of_read_[i];
    if (route->tx && !b.frames.empty())
      (void)route->tx->try_send(RoutedBatch{std::move(b.frames), BufferedBytes(gate_, b.bytes)});
  }
  routes_of_read_.clear();
  // A broken stream cannot be read further, so the connection is finished with that error and the
  // loop stops.
  if (routed_.broken) {
    finish(std::move(*routed_.broken));
    return false;
  }
  return true;
}

}  // namespace vantrel::ibkr::detail
