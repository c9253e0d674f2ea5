#pragma once
// The inside of a GatewayClient: what the reader, the writer and the subscriptions share. The client
// itself holds only a reference, so the reader never keeps the client alive: when the last holder lets
// the client go, the reader is told to stop and the socket closes.
//
// Every use of the socket (read, write, close) runs on `strand`, so socket calls never overlap. The
// subscription forwarders run there too: a route's batch reaches its forwarder without a thread switch.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ibkr/error.hpp"
#include "ibkr/read_gate.hpp"
#include "ibkr/router.hpp"
#include "ibkr/subscription.hpp"
#include "ibkr/wire/frame_batch.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/field_reader.hpp"
#include "runtime/async.hpp"
#include "runtime/channel.hpp"
#include "runtime/executor.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"

namespace vantrel::ibkr::detail {

namespace asio = boost::asio;
using Strand = runtime::PoolStrand;

// What one socket read routed to one request.
struct RoutedBatch {
  FrameBatch frames;
  BufferedBytes bytes;
};

// What the reader asks the socket for at a time: every frame of one read reaches its subscription in
// one hand-off.
inline constexpr std::size_t SOCKET_READ_SIZE = 256 * 1024;

// Batches a subscription has drained and hands back to the reader for its next reads; a few are enough
// when the subscription keeps up, and one that falls behind frees the rest. One whose storage grew past
// SPARE_BATCH_BYTES (a large frame came in it) is freed instead, so a route keeps at most
// SPARE_BATCHES * SPARE_BATCH_BYTES of spare storage.
inline constexpr std::size_t SPARE_BATCHES = 8;
inline constexpr std::size_t SPARE_BATCH_BYTES = 4 * SOCKET_READ_SIZE;

// The reader's end of one request's route; the subscription holds the receiving end. The connection's
// end closes the sender (what is buffered is still delivered); a release closes the receiver.
struct Route {
  Route(runtime::Sender<RoutedBatch> s, runtime::Receiver<FrameBatch> r)
      : tx(std::move(s)), spares(std::move(r)) {}
  std::optional<runtime::Sender<RoutedBatch>> tx;  // on the strand only; reset when the connection ends
  runtime::Receiver<FrameBatch> spares;            // reader only: empty batches back from the subscription
};

struct OpenedRoute {
  std::shared_ptr<Route> route;
  runtime::Receiver<RoutedBatch> rx;
  runtime::Sender<FrameBatch> spares;
};

// A write's outcome: nothing, or the error that stopped it.
using WriteDone = runtime::OneShot<std::optional<Error>>;

class ClientState : public std::enable_shared_from_this<ClientState> {
 public:
  ClientState(Strand strand, asio::ip::tcp::socket socket, int server_version, FrameReader frames);

  int server_version() const { return server_version_; }
  const Strand& strand() const { return strand_; }

  // Starts the background reader (once).
  void start_reader();
  // Any thread: the reader stops, the socket closes, every route ends.
  void request_shutdown();

  // Registers the route before the request goes out, so no answer can arrive unrouted.
  Result<OpenedRoute> open_route(std::int32_t request_id);
  // Removes the route if it is still the one registered for request_id.
  void release_route(std::int32_t request_id, const std::shared_ptr<Route>& route);
  // Queues one whole frame for the writer; false when the connection is gone. done may be null.
  bool enqueue_write(std::string frame, std::shared_ptr<WriteDone> done);
  std::optional<Error> closed_reason();

 private:
  // Runs one of the loops below; an exception ends the connection with its text, not the process.
  using Loop = runtime::Async<void> (ClientState::*)();
  static runtime::Async<void> guarded(std::shared_ptr<ClientState> self, Loop loop, std::string_view what);

  runtime::Async<void> read_loop();
  runtime::Async<void> write_loop();
  // Routes every complete frame buffered; false when the stream cannot go on (finish() was called).
  bool route_frames();
  bool stopping();
  // On the strand: records why the connection ended (first reason wins) and ends everything.
  void finish(Error why);

  Strand strand_;
  asio::ip::tcp::socket socket_;
  const int server_version_;
  FrameReader frames_;  // reader only

  std::mutex mutex_;
  std::map<std::int32_t, std::shared_ptr<Route>> routes_;
  std::optional<Error> closed_;
  struct WriteJob {
    std::string frame;
    std::shared_ptr<WriteDone> done;
  };
  std::deque<WriteJob> writes_;
  bool writer_running_ = false;
  // On the strand only: the bound of the frame being written, and which write it belongs to, so that a
  // deadline that fires just as its write completes closes nothing.
  asio::steady_timer write_deadline_;
  std::uint64_t writes_started_ = 0;
  std::uint64_t writes_done_ = 0;
  bool reader_started_ = false;

  std::atomic<bool> shutdown_requested_{false};
  std::shared_ptr<ReadGate> gate_;  // bound: ROUTE_BUFFER_BYTES, unless a test set another

  // Reader only: error messages are split here for their decision and log line.
  FieldReader scratch_;
  // Reader only: what one read routed, and the routes its batches go to (looked up once per read).
  RoutedRead routed_;
  std::vector<std::shared_ptr<Route>> routes_of_read_;
};

}  // namespace vantrel::ibkr::detail
