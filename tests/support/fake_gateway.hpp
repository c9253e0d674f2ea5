#pragma once
// A scriptable gateway for tests: the server side of the TWS API socket protocol on 127.0.0.1 (ephemeral
// port), on its own thread with plain Boost.Asio.
//
// Flow: create it, set the script (server version, set-up messages, faults, responder) before the client
// connects, connect to address(), then drive it: send() messages to a connection, wait_for_frame() for
// what the client sent, wait_closed() for the client's end. Every member is safe from any thread.
//
//   vantrel::testing::FakeGateway gw;
//   gw.set_responder([&](const ReceivedFrame& f) -> std::vector<FieldWriter> { ... });
//   auto client = block_on(connect_once(gw.address(), 1100));
//   auto frame = gw.wait_for_frame([](const ReceivedFrame& f) { return f.fields.at(0) == "10"; });
//
// Per connection, by default: reads "API\0" and the version frame, answers with the server version and
// the connection time, reads the start-API message, sends the set-up prelude (if any), then managed
// accounts and next valid id, then calls the responder for every further frame.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ibkr/client.hpp"
#include "ibkr/wire/field_writer.hpp"

namespace vantrel::testing {

using ibkr::FieldWriter;

// One frame the gateway received (the handshake's version frame is frame 0 of its connection).
struct ReceivedFrame {
  std::size_t connection = 0;  // 0, 1, ... in the order connections were accepted
  std::size_t index = 0;       // per connection
  std::string body;            // raw body bytes
  std::vector<std::string> fields;
};

// What a connection does instead of the normal handshake and set-up.
enum class Fault {
  None,
  CloseDuringHandshake,  // reads the handshake, then closes without a reply
  Error326ThenClose,     // replies, reads start-API, sends error 326 (request id -1), closes
  Stall,                 // reads and records everything, never answers
  DropMidFrame,          // sends half of the handshake reply, then closes
  OversizeLength,        // answers the handshake with a length header of MAX_FRAME_LENGTH + 1, stays open
  Garbage,               // answers the handshake with a frame that is no server version ("garbage")
  // Completes the set-up, then reads nothing more until resume_reading(), so the client's writes pile up
  // in the socket's buffers; what it reads afterwards is recorded as raw bytes only.
  DeafAfterSetup,
};

// Server-side messages: build them with gateway_proto (tools/sim_gateway/proto/messages.hpp).

// Socket buffers for a test that fills a connection: with the gateway's (set_socket_buffers) and the
// client's send buffer (ClientSendBuffer, support/shorter_bound.hpp) at this, a gateway that stops reading
// takes about 14 KiB before the client's write waits, where the system's own buffers take megabytes.
inline constexpr int SMALL_SOCKET_BUFFER_BYTES = 4096;

class FakeGateway {
 public:
  using Responder = std::function<std::vector<FieldWriter>(const ReceivedFrame&)>;

  FakeGateway();
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  std::uint16_t port() const;
  std::string address() const;  // "127.0.0.1:<port>"

  // ---- Script, read when a connection is accepted ----
  void set_server_version(int v);  // default 187
  int server_version() const;
  void set_connection_time(std::string text);  // default "20260302 14:05:09 UTC"
  // Raw bytes that answer the handshake instead of the normal reply (the set-up then goes on as usual).
  void set_handshake_reply_raw(std::optional<std::string> bytes);
  // Sent after the start-API message, before the set-up ids.
  void set_setup_prelude(std::vector<FieldWriter> messages);
  // Whether next valid id and managed accounts follow the prelude (default true).
  void set_send_setup_ids(bool on);
  // Faults for the next connections, one per connection in accept order; later ones get `fallback`.
  void set_faults(std::vector<Fault> per_connection, Fault fallback = Fault::None);
  // Called on the gateway's thread for every frame after the start-API message; what it returns is sent
  // to that connection. It must not call back into the gateway's waits.
  void set_responder(Responder responder);

  // ---- Driving a connection (queued in order with the gateway's own writes) ----
  void send(std::size_t connection, const FieldWriter& message);
  void send_raw(std::size_t connection, std::string bytes);
  void close(std::size_t connection);           // after what was queued before it
  void resume_reading(std::size_t connection);  // a DeafAfterSetup connection reads (raw) again

  // ---- Listening ----
  void stop_listening();  // connections stay; new ones are refused
  void listen_again();    // on the same port
  // SO_RCVBUF and SO_SNDBUF of the listening socket, which the connections accepted from now on take
  // from their first segment on (their window is small from the SYN). Throws when the system refuses.
  void set_socket_buffers(int bytes);

  // ---- Observing ----
  std::size_t connection_count() const;
  bool wait_for_connections(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  std::vector<ReceivedFrame> frames(std::size_t connection) const;
  std::string raw_bytes(std::size_t connection) const;  // everything received, handshake prefix included
  // Whether the raw bytes of the connection came to contain `bytes` within the timeout.
  bool wait_for_bytes(std::size_t connection, const std::string& bytes,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The first received frame (of any connection, earlier ones included) that matches.
  std::optional<ReceivedFrame> wait_for_frame(
      std::function<bool(const ReceivedFrame&)> match,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // Whether the client ended the connection (EOF or error on read) within the timeout.
  bool wait_closed(std::size_t connection, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The subscription's next batch into out: true when one came, false at the end of the stream, none when
// nothing came within the timeout (the wait is then aborted). Call from a thread outside the run time's
// pool.
std::optional<bool> next_frames_within(ibkr::Subscription& sub, ibkr::FrameBatch& out,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

// One message at a time out of subscriptions' batches, as a test reads them: what is left of the batch
// taken last for a subscription waits here for the next call. Subscriptions must not move meanwhile.
class MessageReader {
 public:
  // The fields of sub's next message, {"<end>"} at the end of its stream; none when nothing came within
  // the timeout.
  std::optional<std::vector<std::string>> next_within(
      ibkr::Subscription& sub, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The bodies taken for sub and not yet returned, in order; they are not returned again.
  ibkr::FrameBatch rest(const ibkr::Subscription& sub);

 private:
  struct Held {
    ibkr::FrameBatch batch;
    std::size_t next = 0;
  };
  std::map<const ibkr::Subscription*, Held> held_;
};

}  // namespace vantrel::testing
