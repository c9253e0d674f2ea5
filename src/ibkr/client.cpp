/*
 * Runs the shared state behind a GatewayClient: opening and releasing per-request routes, ending
 * the connection once, and sending a request as route first, then write. open_route, release_route
 * and finish meet under mutex_; finish empties routes_ and writes_ there, then closes the socket,
 * the write deadline, the routes' senders and the waiting writes outside the lock. A client's
 * destructor only requests shutdown, which posts finish to the strand.
 */
#include "ibkr/client.hpp"

#include <atomic>
#include <exception>
#include <limits>
#include <utility>

#include <boost/asio/post.hpp>

#include "common/log.hpp"
#include "ibkr/client_state.hpp"

namespace vantrel::ibkr {

namespace asio = boost::asio;

namespace {

// Read when a ClientState is constructed, so a test's change affects only clients made after it.
std::atomic<std::size_t> route_buffer_bytes{ROUTE_BUFFER_BYTES};
std::atomic<int> send_buffer_bytes{0};

}  // namespace

std::size_t set_route_buffer_bytes_for_tests(std::size_t bytes) { return route_buffer_bytes.exchange(bytes); }

int set_send_buffer_bytes_for_tests(int bytes) { return send_buffer_bytes.exchange(bytes); }

namespace detail {

ClientState::ClientState(Strand strand, asio::ip::tcp::socket socket, int server_version, FrameReader frames)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      server_version_(server_version),
      frames_(std::move(frames)),
      write_deadline_(strand_),
      gate_(std::make_shared<ReadGate>(route_buffer_bytes.load())),
      scratch_({}, server_version) {
  // Only a test sets one; the set-up's few writes are done by now.
  if (const int bytes = send_buffer_bytes.load(); bytes > 0) {
    // A failure to set the buffer is ignored; the socket then keeps the system's size.
    boost::system::error_code ignored;
    socket_.set_option(asio::socket_base::send_buffer_size(bytes), ignored);
  }
}


// self keeps the state alive for the whole loop, even after every client has let go.
runtime::Async<void> ClientState::guarded(std::shared_ptr<ClientState> self, Loop loop, std::string_view what) {
  try {
    co_await ((*self).*loop)();
  } catch (const std::exception& e) {
    log::ibkr_client().error("Gateway connection {} failed: {}", what, e.what());
    self->finish(Error::plain(e.what()));
  }
}

void ClientState::request_shutdown() {
  shutdown_requested_ = true;
  // Wakes a reader held back by the byte bound so it sees the flag; finish is posted because it
  // touches the socket, which is used on the strand only.
  gate_->wake();
  asio::post(strand_, [self = shared_from_this()] { self->finish(Error::of(Error::Kind::Shutdown)); });
}

bool ClientState::stopping() {
  // The atomic flag answers without the lock; the lock is taken only to read closed_.
  if (shutdown_requested_) return true;
  std::lock_guard lock(mutex_);
  return closed_.has_value();
}

std::optional<Error> ClientState::closed_reason() {
  std::lock_guard lock(mutex_);
  return closed_;
}

Result<OpenedRoute> ClientState::open_route(std::int32_t request_id) {
  std::lock_guard lock(mutex_);
  if (closed_) return err(*closed_);
  if (shutdown_requested_) return err(Error::of(Error::Kind::Shutdown));
  // operator[] inserts an empty slot for a new id; a slot already holding a route means the id is
  // in use.
  auto& slot = routes_[request_id];
  if (slot) return err(Error::of(Error::Kind::AlreadySubscribed));
  // Unbounded in items: the byte bound over every route is the reader's (ReadGate).
  auto [tx, rx] = runtime::channel<RoutedBatch>(std::numeric_limits<std::size_t>::max());
  auto [spare_tx, spare_rx] = runtime::channel<FrameBatch>(SPARE_BATCHES);
  slot = std::make_shared<Route>(std::move(tx), std::move(spare_rx));
  return OpenedRoute{slot, std::move(rx), std::move(spare_tx)};
}

void ClientState::release_route(std::int32_t request_id, const std::shared_ptr<Route>& route) {
  std::shared_ptr<Route> dropped;  // its sender closes outside the lock
  std::lock_guard lock(mutex_);
  auto it = routes_.find(request_id);
  // Comparing the pointer keeps the release of an older route from removing a newer one opened
  // under the same id.
  if (it != routes_.end() && it->second == route) {
    dropped = std::move(it->second);
    routes_.erase(it);
  }
}

void ClientState::finish(Error why) {
  std::map<std::int32_t, std::shared_ptr<Route>> routes;
  std::deque<WriteJob> writes;
  {
    std::lock_guard lock(mutex_);
    // A second call returns here, so the first reason is kept and the steps below run once.
    if (closed_) return;
    closed_ = why;
    routes.swap(routes_);
    writes.swap(writes_);
  }
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  write_deadline_.cancel();  // its handler holds the state
  // Closing every route's sender: what is buffered is still delivered, then the end.
  for (auto& [id, route] : routes) route->tx.reset();
  // Jobs queued without a done object are dropped without notice.
  for (auto& job : writes)
    if (job.done) job.done->set(why);
  gate_->wake();
}

}  // namespace detail

// ---- GatewayClient ----

GatewayClient::GatewayClient(std::shared_ptr<detail::ClientState> state, std::int32_t next_order_id)
    : state_(std::move(state)), next_order_id_(next_order_id) {
  state_->start_reader();
}

GatewayClient::~GatewayClient() { state_->request_shutdown(); }

int GatewayClient::server_version() const { return state_->server_version(); }

std::int32_t GatewayClient::next_request_id() { return next_request_id_.fetch_add(1); }

const runtime::PoolStrand& GatewayClient::strand() const { return state_->strand(); }

runtime::Async<Result<Subscription>> GatewayClient::send_request(
    std::int32_t request_id, FieldWriter request, std::optional<FieldWriter> cancel_on_release) {
  auto opened = state_->open_route(request_id);
  if (!opened) co_return err(std::move(opened).error());
  Subscription sub(state_, std::move(opened->route), std::move(opened->rx), std::move(opened->spares),
                   request_id, std::move(cancel_on_release));
  auto done = std::make_shared<detail::WriteDone>();
  if (!state_->enqueue_write(request.frame(), done)) {
    sub.cancel_.reset();  // nothing went out, so there is nothing to cancel
    // With no close reason recorded yet, the error falls back to Shutdown.
    co_return err(state_->closed_reason().value_or(Error::of(Error::Kind::Shutdown)));
  }
  auto writing = done->wait();
  const std::optional<Error> failure = co_await std::move(writing);
  // A failed or timed-out write also drops the cancel frame before the error is returned.
  if (failure) {
    sub.cancel_.reset();
    co_return err(*failure);
  }
  co_return std::move(sub);
}

}  // namespace vantrel::ibkr
