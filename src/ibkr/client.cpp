#include "ibkr/client.hpp"

#include <array>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/log.hpp"
#include "ibkr/client_state.hpp"
#include "ibkr/connection.hpp"

namespace vantrel::ibkr {

namespace asio = boost::asio;

namespace detail {
namespace {

spdlog::logger& client_log() { return log::target(CLIENT_LOG_TARGET); }

void write_line(const LogLine& line) { client_log().log(line.level, line.text); }

}  // namespace

ClientState::ClientState(Strand strand, asio::ip::tcp::socket socket, int server_version, FrameReader frames)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      server_version_(server_version),
      frames_(std::move(frames)) {}

runtime::Async<void> run_reader(std::shared_ptr<ClientState> self) {
  try {
    co_await self->read_loop();
  } catch (const std::exception& e) {
    client_log().error("Gateway connection reader failed: {}", e.what());
    self->finish(Error::plain(e.what()));
  }
}

runtime::Async<void> run_writer(std::shared_ptr<ClientState> self) {
  try {
    co_await self->write_loop();
  } catch (const std::exception& e) {
    client_log().error("Gateway connection writer failed: {}", e.what());
    self->finish(Error::plain(e.what()));
  }
}

void ClientState::start_reader() {
  {
    std::lock_guard lock(mutex_);
    if (reader_started_) return;
    reader_started_ = true;
  }
  asio::co_spawn(strand_, run_reader(shared_from_this()), asio::detached);
}

void ClientState::request_shutdown() {
  shutdown_requested_ = true;
  reader_wake_.notify();
  asio::post(strand_, [self = shared_from_this()] { self->finish(Error::of(Error::Kind::Shutdown)); });
}

bool ClientState::stopping() {
  if (shutdown_requested_) return true;
  std::lock_guard lock(mutex_);
  return closed_.has_value();
}

std::optional<Error> ClientState::closed_reason() {
  std::lock_guard lock(mutex_);
  return closed_;
}

Result<std::shared_ptr<Route>> ClientState::open_route(std::int32_t request_id) {
  std::lock_guard lock(mutex_);
  if (closed_) return err(*closed_);
  if (shutdown_requested_) return err(Error::of(Error::Kind::Shutdown));
  auto& slot = routes_[request_id];
  if (slot) return err(Error::of(Error::Kind::AlreadySubscribed));
  slot = std::make_shared<Route>();
  return slot;
}

void ClientState::release_route(std::int32_t request_id, const std::shared_ptr<Route>& route) {
  {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(request_id);
    if (it != routes_.end() && it->second == route) routes_.erase(it);
  }
  {
    std::lock_guard lock(route->mutex);
    route->released = true;
    route->items.clear();
  }
  // The reader may be waiting for room in this very route.
  reader_wake_.notify();
}

bool ClientState::enqueue_write(std::string frame, std::shared_ptr<WriteDone> done) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    writes_.push_back({std::move(frame), std::move(done)});
    if (!writer_running_) writer_running_ = start = true;
  }
  if (start) asio::co_spawn(strand_, run_writer(shared_from_this()), asio::detached);
  return true;
}

// One writer drains the queue, a whole frame per write: this is the write lock that keeps frames from
// interleaving, and a caller that stops waiting cannot leave half a frame on the wire.
runtime::Async<void> ClientState::write_loop() {
  for (;;) {
    WriteJob job;
    {
      std::lock_guard lock(mutex_);
      if (writes_.empty() || closed_) {
        writer_running_ = false;
        break;
      }
      job = std::move(writes_.front());
      writes_.pop_front();
    }
    boost::system::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(job.frame),
                               asio::redirect_error(asio::use_awaitable, ec));
    std::optional<Error> failure;
    if (ec)
      failure = ec == asio::error::operation_aborted
                    ? closed_reason().value_or(Error::of(Error::Kind::Shutdown))
                    : Error::os(ec);
    if (job.done) {
      {
        std::lock_guard lock(job.done->mutex);
        job.done->finished = true;
        job.done->error = failure;
      }
      job.done->wake.notify();
    }
    if (failure) {
      if (ec != asio::error::operation_aborted)
        client_log().error("Gateway connection write failed: {}", failure->display());
      finish(*failure);
      co_return;
    }
  }
}

runtime::Async<void> ClientState::read_loop() {
  std::array<char, 64 * 1024> buf;
  for (;;) {
    for (;;) {
      auto body = frames_.next();
      if (!body) {
        // Only an oversize frame gets here; the stream cannot be resynchronised after it.
        client_log().error("Gateway connection closed after a protocol error: {}", body.error().display());
        finish(body.error());
        co_return;
      }
      if (!*body) break;
      // GCC 12: named, not a temporary in the co_await; see common/workarounds.hpp.
      ResponseMessage msg(split_body(**body), server_version_);
      co_await deliver(msg);
      if (stopping()) {
        finish(Error::of(Error::Kind::Shutdown));
        co_return;
      }
    }
    boost::system::error_code ec;
    const std::size_t n =
        co_await socket_.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (stopping()) {
      finish(Error::of(Error::Kind::Shutdown));
      co_return;
    }
    if (ec) {
      if (ec == asio::error::eof) {
        client_log().warn("Gateway closed the connection");
        finish(Error::of(Error::Kind::ConnectionReset));
      } else {
        const Error e = Error::os(ec);
        client_log().warn("Gateway connection lost: {}", e.display());
        finish(e);
      }
      co_return;
    }
    frames_.feed(std::string_view(buf.data(), n));
  }
}

runtime::Async<void> ClientState::deliver(ResponseMessage& msg) {
  const RouteDecision d = route_decision(msg);
  if (d.log) write_line(*d.log);
  if (!d.deliver_to) co_return;
  std::shared_ptr<Route> route;
  {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(*d.deliver_to);
    if (it != routes_.end()) route = it->second;
  }
  if (!route) {
    // Common and harmless (market data keeps flowing after its subscription let go), so not shown.
    client_log().debug("could not route message {}", msg.render());
    co_return;
  }
  for (;;) {
    bool pushed = false;
    {
      std::lock_guard lock(route->mutex);
      if (route->released) co_return;
      if (route->items.size() < SUBSCRIPTION_BUFFER) {
        route->items.push_back(std::move(msg));
        pushed = true;
      }
    }
    // Wake-ups go out after the route's lock is let go: no lock of ours is held across another's.
    if (pushed) {
      route->consumer_wake.notify();
      co_return;
    }
    co_await reader_wake_.wait();
    if (stopping()) co_return;
  }
}

void ClientState::finish(Error why) {
  std::map<std::int32_t, std::shared_ptr<Route>> routes;
  std::deque<WriteJob> writes;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = why;
    routes.swap(routes_);
    writes.swap(writes_);
  }
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  for (auto& [id, route] : routes) {
    {
      std::lock_guard lock(route->mutex);
      route->ended = true;
    }
    route->consumer_wake.notify();
  }
  for (auto& job : writes) {
    if (!job.done) continue;
    {
      std::lock_guard lock(job.done->mutex);
      job.done->finished = true;
      job.done->error = why;
    }
    job.done->wake.notify();
  }
  reader_wake_.notify();
}

}  // namespace detail

// ---- Subscription ----

namespace {

// The runtime's waits are safe only inside a task on a strand; callers may await us from a plain pool
// coroutine (block_on, spawn_detached). So every wait of ours runs on the client's strand, and only
// when there is nothing to take without waiting.
runtime::Async<void> wait_for_item(std::shared_ptr<detail::Route> route) {
  for (;;) {
    {
      std::lock_guard lock(route->mutex);
      if (!route->items.empty() || route->ended || route->released) break;
    }
    co_await route->consumer_wake.wait();
  }
}

runtime::Async<void> wait_written(std::shared_ptr<detail::WriteDone> done) {
  for (;;) {
    {
      std::lock_guard lock(done->mutex);
      if (done->finished) break;
    }
    co_await done->wake.wait();
  }
}

}  // namespace

Subscription::Subscription(std::shared_ptr<detail::ClientState> state, std::shared_ptr<detail::Route> route,
                           std::int32_t request_id, std::optional<RequestMessage> cancel)
    : state_(std::move(state)),
      route_(std::move(route)),
      request_id_(request_id),
      cancel_(std::move(cancel)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)),
      route_(std::move(other.route_)),
      request_id_(other.request_id_),
      cancel_(std::move(other.cancel_)) {
  other.cancel_.reset();
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    route_ = std::move(other.route_);
    request_id_ = other.request_id_;
    cancel_ = std::move(other.cancel_);
    other.cancel_.reset();
  }
  return *this;
}

Subscription::~Subscription() { release(); }

runtime::Async<SubscriptionItem> Subscription::next() {
  if (!route_) co_return EndOfStream{};
  auto route = route_;
  for (;;) {
    std::optional<SubscriptionItem> item;
    bool was_full = false;
    {
      std::lock_guard lock(route->mutex);
      if (!route->items.empty()) {
        was_full = route->items.size() >= SUBSCRIPTION_BUFFER;
        item.emplace(std::move(route->items.front()));
        route->items.pop_front();
      } else if (route->ended || route->released) {
        co_return EndOfStream{};
      }
    }
    if (item) {
      if (was_full) state_->wake_reader();
      co_return std::move(*item);
    }
    auto waiting = asio::co_spawn(state_->strand(), wait_for_item(route), asio::use_awaitable);
    co_await std::move(waiting);
  }
}

void Subscription::release() {
  if (!route_) return;
  state_->release_route(request_id_, route_);
  // The cancel is queued, not awaited: a releasing task must not wait on the gateway.
  if (cancel_) state_->enqueue_write(cancel_->frame(), nullptr);
  cancel_.reset();
  route_.reset();
  state_.reset();
}

// ---- GatewayClient ----

GatewayClient::GatewayClient(std::shared_ptr<detail::ClientState> state, std::int32_t next_order_id)
    : state_(std::move(state)), next_order_id_(next_order_id) {
  state_->start_reader();
}

GatewayClient::~GatewayClient() { state_->request_shutdown(); }

int GatewayClient::server_version() const { return state_->server_version(); }

std::int32_t GatewayClient::next_request_id() { return next_request_id_.fetch_add(1); }

runtime::Async<Result<Subscription>> GatewayClient::send_request(
    std::int32_t request_id, RequestMessage request, std::optional<RequestMessage> cancel_on_release) {
  auto route = state_->open_route(request_id);
  if (!route) co_return err(std::move(route).error());
  Subscription sub(state_, std::move(route).value(), request_id, std::move(cancel_on_release));
  auto done = std::make_shared<detail::WriteDone>();
  if (!state_->enqueue_write(request.frame(), done)) {
    sub.cancel_.reset();  // nothing went out, so there is nothing to cancel
    co_return err(state_->closed_reason().value_or(Error::of(Error::Kind::Shutdown)));
  }
  auto writing = asio::co_spawn(state_->strand(), wait_written(done), asio::use_awaitable);
  co_await std::move(writing);
  std::optional<Error> failure;
  {
    std::lock_guard lock(done->mutex);
    failure = done->error;
  }
  if (failure) {
    sub.cancel_.reset();
    co_return err(*failure);
  }
  co_return std::move(sub);
}

}  // namespace vantrel::ibkr
