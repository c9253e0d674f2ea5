#include "ibkr/client.hpp"

#include <exception>
#include <limits>
#include <utility>
#include <vector>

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

// A body counts as the message of one string per field it was once handed on as, so the bound holds
// as many messages as it always did.
struct SplitMessage {
  std::vector<std::string> fields;
  int server_version;
  std::size_t position;
};
std::size_t routed_bytes(std::size_t fields, std::size_t body_size) {
  return sizeof(SplitMessage) + fields * sizeof(std::string) + body_size;
}

}  // namespace

ClientState::ClientState(Strand strand, asio::ip::tcp::socket socket, int server_version, FrameReader frames)
    : strand_(std::move(strand)),
      socket_(std::move(socket)),
      server_version_(server_version),
      frames_(std::move(frames)),
      scratch_({}, server_version) {}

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
  gate_->wake.notify();
  asio::post(strand_, [self = shared_from_this()] { self->finish(Error::of(Error::Kind::Shutdown)); });
}

void ReaderGate::release(std::size_t n) {
  const std::size_t left = buffered.fetch_sub(n) - n;
  // paused is raised before the reader looks at buffered, so one of the two sees the other.
  if (paused.load() && left <= ROUTE_BUFFER_BYTES / 2) wake.notify();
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

Result<OpenedRoute> ClientState::open_route(std::int32_t request_id) {
  std::lock_guard lock(mutex_);
  if (closed_) return err(*closed_);
  if (shutdown_requested_) return err(Error::of(Error::Kind::Shutdown));
  auto& slot = routes_[request_id];
  if (slot) return err(Error::of(Error::Kind::AlreadySubscribed));
  // Unbounded in items: the byte bound over every route is the reader's (ReaderGate).
  auto [tx, rx] = runtime::channel<RoutedBatch>(std::numeric_limits<std::size_t>::max());
  auto [spare_tx, spare_rx] = runtime::channel<FrameBatch>(SPARE_BATCHES);
  slot = std::make_shared<Route>(std::move(tx), std::move(spare_rx));
  return OpenedRoute{slot, std::move(rx), std::move(spare_tx)};
}

void ClientState::release_route(std::int32_t request_id, const std::shared_ptr<Route>& route) {
  std::shared_ptr<Route> dropped;  // its sender closes outside the lock
  std::lock_guard lock(mutex_);
  auto it = routes_.find(request_id);
  if (it != routes_.end() && it->second == route) {
    dropped = std::move(it->second);
    routes_.erase(it);
  }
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
    if (job.done) job.done->set(failure);
    if (failure) {
      if (ec != asio::error::operation_aborted)
        client_log().error("Gateway connection write failed: {}", failure->display());
      finish(*failure);
      co_return;
    }
  }
}

runtime::Async<void> ClientState::read_loop() {
  // Large reads: every frame of one read reaches its subscription in one hand-off.
  constexpr std::size_t READ_SIZE = 256 * 1024;
  for (;;) {
    if (!route_frames()) co_return;
    if (stopping()) {
      finish(Error::of(Error::Kind::Shutdown));
      co_return;
    }
    if (gate_->buffered.load() > ROUTE_BUFFER_BYTES) {
      gate_->paused = true;
      while (gate_->buffered.load() > ROUTE_BUFFER_BYTES / 2 && !stopping()) co_await gate_->wake.wait();
      gate_->paused = false;
      continue;
    }
    boost::system::error_code ec;
    // Straight into the frame reader's buffer: the bytes are copied once, into their route's batch.
    const auto room = frames_.space(READ_SIZE);
    const std::size_t n = co_await socket_.async_read_some(asio::buffer(room.data(), READ_SIZE),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    frames_.commit(n);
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
  }
}

bool ClientState::route_frames() {
  pending_.clear();
  std::optional<Error> broken;
  for (;;) {
    auto body = frames_.next_view();
    if (!body) {
      // Only an oversize frame gets here; the stream cannot be resynchronised after it.
      client_log().error("Gateway connection closed after a protocol error: {}", body.error().display());
      broken = std::move(body).error();
      break;
    }
    if (!*body) break;
    const std::string_view raw = **body;
    const BodyRouting routing = body_routing(raw, server_version_);
    const RouteDecision d = route_decision(raw, routing, scratch_);
    if (d.log) write_line(*d.log);
    if (!d.deliver_to) continue;
    Pending* p = nullptr;
    for (auto& q : pending_)
      if (q.request_id == *d.deliver_to) p = &q;
    if (!p) {
      std::shared_ptr<Route> route;
      {
        std::lock_guard lock(mutex_);
        auto it = routes_.find(*d.deliver_to);
        if (it != routes_.end()) route = it->second;
      }
      FrameBatch frames;
      if (route) {
        auto spare = route->spares.try_recv();
        if (spare.item) frames = std::move(*spare.item);
      }
      pending_.push_back(
          {*d.deliver_to, std::move(route), RoutedBatch{std::move(frames), BufferedBytes(gate_, 0)}});
      p = &pending_.back();
    }
    if (!p->route) {
      // Common and harmless (market data keeps flowing after its subscription let go), so not shown.
      if (client_log().should_log(spdlog::level::debug)) {
        scratch_.reset(raw);
        client_log().debug("could not route message {}", scratch_.render());
      }
      continue;
    }
    p->batch.bytes.add(routed_bytes(routing.fields, raw.size()));
    p->batch.frames.push_back(raw);
  }
  // One push and one wake-up per request and read. A released route drops its batch here.
  for (auto& q : pending_)
    if (q.route && q.route->tx && !q.batch.frames.empty()) (void)q.route->tx->try_send(std::move(q.batch));
  pending_.clear();
  if (broken) {
    finish(std::move(*broken));
    return false;
  }
  return true;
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
  // Closing every route's sender: what is buffered is still delivered, then the end.
  for (auto& [id, route] : routes) route->tx.reset();
  for (auto& job : writes)
    if (job.done) job.done->set(why);
  gate_->wake.notify();
}

}  // namespace detail

// ---- Subscription ----

Subscription::Subscription(std::shared_ptr<detail::ClientState> state, std::shared_ptr<detail::Route> route,
                           runtime::Receiver<detail::RoutedBatch> rx, runtime::Sender<FrameBatch> spares,
                           std::int32_t request_id, std::optional<RequestMessage> cancel)
    : state_(std::move(state)),
      route_(std::move(route)),
      rx_(std::make_unique<runtime::Receiver<detail::RoutedBatch>>(std::move(rx))),
      spares_(std::make_unique<runtime::Sender<FrameBatch>>(std::move(spares))),
      request_id_(request_id),
      cancel_(std::move(cancel)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)),
      route_(std::move(other.route_)),
      rx_(std::move(other.rx_)),
      spares_(std::move(other.spares_)),
      request_id_(other.request_id_),
      cancel_(std::move(other.cancel_)),
      unread_(std::move(other.unread_)),
      unread_batch_(std::exchange(other.unread_batch_, 0)),
      unread_pos_(std::exchange(other.unread_pos_, 0)) {
  other.cancel_.reset();
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    route_ = std::move(other.route_);
    rx_ = std::move(other.rx_);
    spares_ = std::move(other.spares_);
    request_id_ = other.request_id_;
    cancel_ = std::move(other.cancel_);
    other.cancel_.reset();
    unread_ = std::move(other.unread_);
    unread_batch_ = std::exchange(other.unread_batch_, 0);
    unread_pos_ = std::exchange(other.unread_pos_, 0);
  }
  return *this;
}

Subscription::Subscription() = default;

Subscription::~Subscription() { release(); }

runtime::Async<SubscriptionItem> Subscription::next() {
  for (;;) {
    while (unread_batch_ < unread_.size() && unread_pos_ == unread_[unread_batch_].frames.size()) {
      unread_[unread_batch_++].bytes = {};
      unread_pos_ = 0;
    }
    if (unread_batch_ < unread_.size())
      co_return ResponseMessage(split_body(unread_[unread_batch_].frames.body(unread_pos_++)),
                                state_->server_version());
    for (auto& b : unread_) give_back(std::move(b.frames));
    unread_.clear();
    unread_batch_ = 0;
    if (!rx_) co_return EndOfStream{};
    // GCC 12: named co_await operand, see common/workarounds.hpp
    auto receiving = rx_->recv_all(unread_);
    if (!co_await std::move(receiving)) co_return EndOfStream{};
  }
}

runtime::Async<bool> Subscription::next_frames(FrameBatch& out) {
  give_back(std::move(out));
  out.clear();
  if (unread_batch_ < unread_.size() && unread_pos_ > 0) {  // a batch next() began
    auto& begun = unread_[unread_batch_++];
    const std::size_t from = std::exchange(unread_pos_, 0);
    begun.bytes = {};
    const bool rest = from < begun.frames.size();
    if (rest) out.append(begun.frames, from);
    give_back(std::move(begun.frames));
    if (rest) co_return true;
  }
  if (unread_batch_ == unread_.size()) {
    for (auto& b : unread_) give_back(std::move(b.frames));
    unread_.clear();
    unread_batch_ = 0;
    if (!rx_) co_return false;
    // GCC 12: named co_await operand, see common/workarounds.hpp
    auto receiving = rx_->recv_all(unread_);
    if (!co_await std::move(receiving)) co_return false;
    // Taken, so their bytes go back to the reader now, as when they were handed over in one piece.
    for (auto& b : unread_) b.bytes = {};
  }
  // A batch is handed over as it is, never copied into another.
  unread_[unread_batch_].bytes = {};
  std::swap(out, unread_[unread_batch_++].frames);
  co_return true;
}

bool Subscription::frames_waiting() const { return unread_batch_ < unread_.size(); }

void Subscription::give_back(FrameBatch&& frames) {
  FrameBatch spare = std::move(frames);
  if (!spare.holds_storage()) return;
  spare.clear();
  if (spares_) (void)spares_->try_send(std::move(spare));
}

void Subscription::release() {
  if (!route_) return;
  state_->release_route(request_id_, route_);
  rx_.reset();  // drops what is still buffered, giving its bytes back to the reader
  spares_.reset();
  unread_.clear();
  unread_batch_ = unread_pos_ = 0;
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

const runtime::PoolStrand& GatewayClient::strand() const { return state_->strand(); }

runtime::Async<Result<Subscription>> GatewayClient::send_request(
    std::int32_t request_id, RequestMessage request, std::optional<RequestMessage> cancel_on_release) {
  auto opened = state_->open_route(request_id);
  if (!opened) co_return err(std::move(opened).error());
  Subscription sub(state_, std::move(opened->route), std::move(opened->rx), std::move(opened->spares),
                   request_id, std::move(cancel_on_release));
  auto done = std::make_shared<detail::WriteDone>();
  if (!state_->enqueue_write(request.frame(), done)) {
    sub.cancel_.reset();  // nothing went out, so there is nothing to cancel
    co_return err(state_->closed_reason().value_or(Error::of(Error::Kind::Shutdown)));
  }
  auto writing = done->wait();
  const std::optional<Error> failure = co_await std::move(writing);
  if (failure) {
    sub.cancel_.reset();
    co_return err(*failure);
  }
  co_return std::move(sub);
}

}  // namespace vantrel::ibkr
