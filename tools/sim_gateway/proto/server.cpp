/*
 * Sets up the loopback listener and the accept loop that hands each socket to a callback. It also
 * runs the per-connection read loop, which turns raw chunks into ClientFrame values through one
 * ClientStream and reports in a ClientEnd why the stream stopped.
 */
#include "proto/server.hpp"

#include <array>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantrel::gateway_proto {

namespace asio = boost::asio;

void listen_on_loopback(tcp::acceptor& acceptor, std::uint16_t port) {
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(ep.protocol());
  // Set before bind, so the port can be bound again while earlier connections on it linger in
  // TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.bind(ep);
  acceptor.listen();
}

asio::awaitable<void> accept_each(tcp::acceptor& acceptor, std::function<void(tcp::socket)> on_accept) {
  for (;;) {
    boost::system::error_code ec;
    // Each accepted socket gets a fresh strand on the acceptor's executor. Errors come back in ec
    // instead of being thrown.
    tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor.is_open()) co_return;
      continue;
    }
    // A failure to turn Nagle off lands in ec and does not stop the hand-off.
    socket.set_option(tcp::no_delay(true), ec);
    on_accept(std::move(socket));
  }
}

asio::awaitable<ClientEnd> read_client(tcp::socket& socket,
                                       const std::function<void(std::string_view)>& on_bytes,
                                       const std::function<bool(const ClientFrame&)>& on_frame) {
  std::array<char, 64 * 1024> buf;
  ClientStream stream;
  bool handshake_done = false;
  ClientEnd end;
  for (;;) {
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, end.io));
    if (end.io) co_return end;
    const std::string_view data(buf.data(), n);
    if (on_bytes) on_bytes(data);
    stream.feed(data);
    // Drains every complete frame from this chunk before reading again. A nullopt means the rest
    // is an incomplete frame.
    for (;;) {
      auto frame = stream.next();
      if (!frame) {
        end.protocol = std::move(frame).error();
        end.in_handshake = !handshake_done;
        co_return end;
      }
      if (!*frame) break;
      // Set only after a frame has been returned, so a protocol error after the version frame
      // reports in_handshake as false.
      handshake_done = true;
      if (!on_frame(**frame)) {
        end.by_handler = true;
        co_return end;
      }
    }
  }
}

}  // namespace vantrel::gateway_proto
