#pragma once
// The inside of a GatewayClient: what the reader, the writer and the subscriptions share. The client
// itself holds only a reference, so the reader never keeps the client alive: when the last holder lets
// the client go, the reader is told to stop and the socket closes.
//
// Every use of the socket (read, write, close) runs on `strand`, so socket calls never overlap.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "ibkr/error.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/response.hpp"
#include "runtime/async.hpp"
#include "runtime/notify.hpp"

namespace vantrel::ibkr::detail {

namespace asio = boost::asio;
using Strand = asio::strand<asio::any_io_executor>;

// The buffer between the reader and one subscription.
struct Route {
  std::mutex mutex;
  std::deque<ResponseMessage> items;
  bool ended = false;     // the connection is gone: what is buffered is still delivered
  bool released = false;  // the subscription let go: nothing more is delivered
  runtime::Notify consumer_wake;
};

struct WriteDone {
  std::mutex mutex;
  bool finished = false;
  std::optional<Error> error;
  runtime::Notify wake;
};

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
  Result<std::shared_ptr<Route>> open_route(std::int32_t request_id);
  // Removes the route if it is still the one registered for request_id and marks it released.
  void release_route(std::int32_t request_id, const std::shared_ptr<Route>& route);
  // Queues one whole frame for the writer; false when the connection is gone. done may be null.
  bool enqueue_write(std::string frame, std::shared_ptr<WriteDone> done);
  std::optional<Error> closed_reason();
  void wake_reader() { reader_wake_.notify(); }

 private:
  friend runtime::Async<void> run_reader(std::shared_ptr<ClientState> self);
  friend runtime::Async<void> run_writer(std::shared_ptr<ClientState> self);

  runtime::Async<void> read_loop();
  runtime::Async<void> write_loop();
  runtime::Async<void> deliver(ResponseMessage& msg);  // moves msg out when delivered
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
  bool reader_started_ = false;

  std::atomic<bool> shutdown_requested_{false};
  runtime::Notify reader_wake_;  // room in a full route, a release, or shutdown
};

}  // namespace vantrel::ibkr::detail
