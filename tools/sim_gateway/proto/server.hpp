#pragma once
// The I/O half of a gateway, shared by the simulator and the tests' fake gateway: a listening socket on
// 127.0.0.1, the accept loop, and reading one client's connection as frames.
//
// Flow: listen_on_loopback(), co_spawn accept_each() with what to do per connection; per connection,
// co_await read_client() with a handler for every frame (frame 0 the handshake, frame 1 start-API, then
// requests); it returns when the client, the handler or the protocol ends the connection.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "ibkr/error.hpp"
#include "proto/handshake.hpp"

namespace vantrel::gateway_proto {

using tcp = boost::asio::ip::tcp;

// Opens, binds and listens on 127.0.0.1:port (0 picks a free one). Throws boost::system::system_error.
void listen_on_loopback(tcp::acceptor& acceptor, std::uint16_t port);

// Accepts until the acceptor is closed; every socket, Nagle off and on its own strand, goes to on_accept.
// A failed accept on an open acceptor (e.g. too many open files) is skipped, so the clients there are
// keep being served.
boost::asio::awaitable<void> accept_each(tcp::acceptor& acceptor, std::function<void(tcp::socket)> on_accept);

// How a client's stream ended.
struct ClientEnd {
  boost::system::error_code io;         // the read that failed (eof when the client closed)
  std::optional<ibkr::Error> protocol;  // the bytes were no handshake or had a frame too long
  bool in_handshake = false;            // protocol error before the version frame was complete
  bool by_handler = false;              // on_frame returned false
};

// Reads the client until its stream ends. on_bytes (may be empty) sees every chunk as received; on_frame
// every frame in order, returning false to stop reading.
boost::asio::awaitable<ClientEnd> read_client(tcp::socket& socket,
                                              const std::function<void(std::string_view)>& on_bytes,
                                              const std::function<bool(const ClientFrame&)>& on_frame);

}  // namespace vantrel::gateway_proto
