#pragma once
// The connected TWS API client: one socket, one background reader that routes every incoming message to
// the open request it answers, and one writer that takes the requests from a queue, whole and in order, so
// frames never interleave.
//
// Flow: connect_once (connection.hpp) builds a GatewayClient once the set-up is done. Callers share it by
// std::shared_ptr; the last holder's release shuts the connection down (reader stopped, socket closed,
// every open Subscription ends).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "ibkr/error.hpp"
#include "ibkr/subscription.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "runtime/executor.hpp"

namespace vantrel::ibkr {

// How long the connection's writer waits for the gateway to take one whole frame. A gateway that stops
// reading would otherwise keep a request's writer (and whoever waits for that write, with the client,
// its reader and the bytes routed to it) waiting without end. Past it the connection is closed, as if
// the gateway had closed it: the writes queued fail with Error::write_timed_out, the reader stops and
// every subscription ends. Real requests are a few hundred bytes, taken at once.
inline constexpr std::chrono::milliseconds REQUEST_WRITE_TIMEOUT = std::chrono::seconds(10);

// Replaces the bound the writer uses for the writes it starts from now on (REQUEST_WRITE_TIMEOUT
// unless a test set another); returns the one in use before.
std::chrono::milliseconds set_request_write_timeout_for_tests(std::chrono::milliseconds timeout);

// For the clients made from now on: the reader's byte bound over all routes (ROUTE_BUFFER_BYTES unless a
// test set another), so a test passes it with a few frames; returns the one in use before.
std::size_t set_route_buffer_bytes_for_tests(std::size_t bytes);
// For the clients made from now on: the socket's send buffer in bytes (0, the default: the system's own,
// which grows to megabytes), so a gateway that stops reading leaves a write unfinished after a few KiB;
// returns the one in use before.
int set_send_buffer_bytes_for_tests(int bytes);

namespace detail {
class ClientState;
}  // namespace detail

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

  // Opens the route for request_id, then queues the request for the writer and waits until it is written
  // whole. Errors: the connection is gone (the error that ended it, or "Shutdown"), the write failed or
  // timed out (REQUEST_WRITE_TIMEOUT), or request_id is already open ("AlreadySubscribed").
  // cancel_on_release is sent when the subscription is released.
  runtime::Async<Result<Subscription>> send_request(
      std::int32_t request_id, FieldWriter request,
      std::optional<FieldWriter> cancel_on_release = std::nullopt);

 private:
  std::shared_ptr<detail::ClientState> state_;
  std::atomic<std::int32_t> next_request_id_{FIRST_REQUEST_ID};
  std::int32_t next_order_id_ = -1;
};

}  // namespace vantrel::ibkr
