#pragma once
// The stream of messages for one request id, as the connection's reader routes them: batches of raw
// bodies, one per socket read, read in place with FieldReader::reset.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ibkr/wire/frame_batch.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "runtime/async.hpp"
#include "runtime/channel.hpp"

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

// Every message routed to the request id, error messages included. Move-only; destroying it releases it.
class Subscription {
 public:
  Subscription();  // an empty subscription: next_frames() ends at once
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  std::int32_t request_id() const { return request_id_; }
  // The next batch of messages for the request (one read's, raw bodies in order) in place of what out
  // held, whose storage goes back to the reader; waits while there is none. False (out empty) once the
  // connection closed, failed or shut down, or after release(); batches buffered before the end come
  // first. A batch counts against the byte bound until it is handed out here. One caller at a time.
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
               std::int32_t request_id, std::optional<FieldWriter> cancel);
  // Empties a drained batch and hands it back to the reader (or frees it when the reader has enough, or
  // when a large frame made it larger than a spare may be).
  void give_back(FrameBatch&& frames);

  std::shared_ptr<detail::ClientState> state_;
  std::shared_ptr<detail::Route> route_;
  std::unique_ptr<runtime::Receiver<detail::RoutedBatch>> rx_;
  std::unique_ptr<runtime::Sender<FrameBatch>> spares_;
  std::int32_t request_id_ = 0;
  std::optional<FieldWriter> cancel_;
  // Taken from the route; those before unread_batch_ are handed out already.
  std::vector<detail::RoutedBatch> unread_;
  std::size_t unread_batch_ = 0;
};

}  // namespace vantrel::ibkr
