#pragma once
// The write half of a gateway connection, shared by the simulator and the tests' fake gateway: bytes queued
// from anywhere on the connection's executor go out in order through one write at a time, so frames never
// interleave. What is queued while a write is in flight goes out together in the next one.
//
// Flow: construct over the connection's socket, co_spawn run() once while the owner is kept alive, then
// send() and send_raw(); close_when_sent() ends the connection after what was queued, close() at once.
// Not thread-safe: every call runs on the socket's executor.
#include <cstddef>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "ibkr/wire/field_writer.hpp"

namespace vantrel::gateway_proto {

class FrameWriter {
 public:
  explicit FrameWriter(boost::asio::ip::tcp::socket& socket);
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Queued after everything before; dropped once the writer is closing, closed or has failed.
  void send(const ibkr::FieldWriter& message) { send_raw(message.frame()); }
  void send_raw(std::string_view bytes);

  // Shuts the socket down and closes it once everything queued before has been written.
  void close_when_sent();
  // Shuts the socket down both ways and closes it now; what is unsent is dropped.
  void close();

  bool closed() const { return closed_; }
  // Bytes queued and not yet handed to a write: what a producer checks to hold back instead of growing
  // the queue without bound.
  std::size_t unsent() const { return queued_.size(); }

  // Writes until the writer is closed (no error) or a write fails (its error; nothing more is written, the
  // socket is left to the owner).
  boost::asio::awaitable<boost::system::error_code> run();

 private:
  boost::asio::ip::tcp::socket& socket_;
  boost::asio::steady_timer wake_;
  std::string queued_;
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool failed_ = false;
};

}  // namespace vantrel::gateway_proto
