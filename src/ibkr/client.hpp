#pragma once
// The connected TWS API client: one socket, one background reader that routes every incoming message to
// the open request it answers, and request writing under one write lock so frames never interleave.
//
// Flow: connect_once (connection.hpp) builds a GatewayClient once the set-up is done. Callers share it by
// std::shared_ptr; the last holder's release shuts the connection down (reader stopped, socket closed,
// every open Subscription ends with EndOfStream).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ibkr/error.hpp"
#include "ibkr/wire/frame_batch.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/request.hpp"
#include "ibkr/wire/response.hpp"
#include "runtime/channel.hpp"
#include "runtime/executor.hpp"

namespace vantrel::ibkr {

namespace detail {
class ClientState;
struct Route;
struct RoutedBatch;
}  // namespace detail

// Routed messages (their fields and bookkeeping, in bytes) that the subscriptions of one connection
// may hold unread together before the reader stops reading the socket; it reads on once they are
// down to half. No subscription waits for another below it, and nothing is ever dropped for room.
inline constexpr std::size_t ROUTE_BUFFER_BYTES = 16u * 1024 * 1024;

struct EndOfStream {
  bool operator==(const EndOfStream&) const = default;
};
// Every message routed to the request id (error messages included, raw, read position 0).
using SubscriptionItem = std::variant<ResponseMessage, EndOfStream>;

// The stream of messages for one request id. Move-only; destroying it releases it.
class Subscription {
 public:
  Subscription();  // an empty subscription: next() ends at once
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  std::int32_t request_id() const { return request_id_; }
  // The next message; EndOfStream once the connection closed, failed or shut down, or after release().
  // Messages buffered before the end are delivered first. One caller at a time.
  runtime::Async<SubscriptionItem> next();
  // The next batch of messages for the request (one read's, raw bodies in order) in place of what out
  // held, whose storage goes back to the reader; waits while there is none. False (out empty) at the
  // end of the stream, as next() gives EndOfStream. Split a body with ResponseMessage::reset. Every
  // batch buffered when one is taken counts as taken for the byte bound. One caller at a time.
  runtime::Async<bool> next_frames(FrameBatch& out);
  // Batches taken from the route and not yet handed out by next_frames.
  bool frames_waiting() const;
  // Idempotent: stops routing to this request and, when a cancel message was given, sends it in the
  // background without waiting.
  void release();

 private:
  friend class GatewayClient;
  Subscription(std::shared_ptr<detail::ClientState> state, std::shared_ptr<detail::Route> route,
               runtime::Receiver<detail::RoutedBatch> rx, runtime::Sender<FrameBatch> spares,
               std::int32_t request_id, std::optional<RequestMessage> cancel);
  // Empties a drained batch and hands it back to the reader (or frees it when the reader has enough).
  void give_back(FrameBatch&& frames);

  std::shared_ptr<detail::ClientState> state_;
  std::shared_ptr<detail::Route> route_;
  std::unique_ptr<runtime::Receiver<detail::RoutedBatch>> rx_;
  std::unique_ptr<runtime::Sender<FrameBatch>> spares_;
  std::int32_t request_id_ = 0;
  std::optional<RequestMessage> cancel_;
  // Taken from the route, not yet returned by next(); a batch's bytes go back to the reader when its
  // last message is returned.
  std::vector<detail::RoutedBatch> unread_;
  std::size_t unread_batch_ = 0;
  std::size_t unread_pos_ = 0;
};

class GatewayClient {
 public:
  // Takes over a connection whose set-up is done (see connect_once) and starts its reader.
  GatewayClient(std::shared_ptr<detail::ClientState> state, std::int32_t next_order_id);
  GatewayClient(const GatewayClient&) = delete;
  GatewayClient& operator=(const GatewayClient&) = delete;
  // Signals shutdown: the reader stops, the socket closes, open subscriptions end.
  ~GatewayClient();

  int server_version() const;
  // From FIRST_REQUEST_ID, one atomic fetch-add per request (wraps like 32-bit two's complement).
  std::int32_t next_request_id();
  // The next order id of the set-up; -1 when the set-up ended without one.
  std::int32_t next_order_id() const { return next_order_id_; }
  // The strand of the connection's reader and writer; the subscription forwarders run on it.
  const runtime::PoolStrand& strand() const;

  // Opens the route for request_id, then writes the request whole under the write lock. Errors: the
  // connection is gone (the error that ended it, or "Shutdown"), the write failed, or request_id is
  // already open ("AlreadySubscribed"). cancel_on_release is sent when the subscription is released.
  runtime::Async<Result<Subscription>> send_request(
      std::int32_t request_id, RequestMessage request,
      std::optional<RequestMessage> cancel_on_release = std::nullopt);

 private:
  std::shared_ptr<detail::ClientState> state_;
  std::atomic<std::int32_t> next_request_id_{FIRST_REQUEST_ID};
  std::int32_t next_order_id_ = -1;
};

}  // namespace vantrel::ibkr
