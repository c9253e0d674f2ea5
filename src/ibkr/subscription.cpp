#include "ibkr/subscription.hpp"

#include <utility>

#include "ibkr/client_state.hpp"

namespace vantrel::ibkr {

Subscription::Subscription(std::shared_ptr<detail::ClientState> state, std::shared_ptr<detail::Route> route,
                           runtime::Receiver<detail::RoutedBatch> rx, runtime::Sender<FrameBatch> spares,
                           std::int32_t request_id, std::optional<FieldWriter> cancel)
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
      unread_batch_(std::exchange(other.unread_batch_, 0)) {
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
  }
  return *this;
}

Subscription::Subscription() = default;

Subscription::~Subscription() { release(); }

runtime::Async<bool> Subscription::next_frames(FrameBatch& out) {
  give_back(std::move(out));
  out.clear();
  if (unread_batch_ == unread_.size()) {
    for (auto& b : unread_) give_back(std::move(b.frames));
    unread_.clear();
    unread_batch_ = 0;
    if (!rx_) co_return false;
    if (!co_await rx_->recv_all(unread_)) co_return false;
  }
  // A batch is handed over as it is, never copied into another. Its bytes count until now, so those
  // taken from the route and not yet handed out still hold the reader back.
  auto& next = unread_[unread_batch_++];
  next.bytes = {};
  std::swap(out, next.frames);
  co_return true;
}

bool Subscription::frames_waiting() const { return unread_batch_ < unread_.size(); }

void Subscription::give_back(FrameBatch&& frames) {
  FrameBatch spare = std::move(frames);
  if (!spare.holds_storage() || spare.storage_bytes() > detail::SPARE_BATCH_BYTES) return;
  spare.clear();
  if (spares_) (void)spares_->try_send(std::move(spare));
}

void Subscription::release() {
  if (!route_) return;
  state_->release_route(request_id_, route_);
  rx_.reset();  // drops what is still buffered, giving its bytes back to the reader
  spares_.reset();
  unread_.clear();
  unread_batch_ = 0;
  // The cancel is queued, not awaited: a releasing task must not wait on the gateway.
  if (cancel_) state_->enqueue_write(cancel_->frame(), nullptr);
  cancel_.reset();
  route_.reset();
  state_.reset();
}

}  // namespace vantrel::ibkr
