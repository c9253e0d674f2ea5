/*
 * Keeps one pending buffer and one writing coroutine: send_raw appends and cancels the wake timer,
 * and run() takes the whole buffer for a single write. The timer is set never to expire;
 * cancelling it is only a wake-up signal.
 */
#include "proto/frame_writer.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace vantrel::gateway_proto {

namespace asio = boost::asio;

FrameWriter::FrameWriter(asio::ip::tcp::socket& socket) : socket_(socket), wake_(socket.get_executor()) {}

void FrameWriter::send_raw(std::string_view bytes) {
  if (closing_ || closed_ || failed_) return;
  queued_ += bytes;
  wake_.cancel();
}

void FrameWriter::close_when_sent() {
  if (closed_) return;
  closing_ = true;
  if (!writing_ && queued_.empty()) close();
}

void FrameWriter::close() {
  if (closed_) return;
  closed_ = true;
  queued_.clear();
  boost::system::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  wake_.cancel();
}

asio::awaitable<boost::system::error_code> FrameWriter::run() {
  std::string sending;
  while (!closed_) {
    if (queued_.empty()) {
      if (closing_) {
        close();
        break;
      }
      wake_.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    sending.clear();
    // Swapping keeps the in-flight bytes alive through the write while new sends refill queued_.
    sending.swap(queued_);
    writing_ = true;
    boost::system::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(sending), asio::redirect_error(asio::use_awaitable, ec));
    writing_ = false;
    // An error after close() comes from closing the socket mid-write and ends the loop without
    // error.
    if (ec && !closed_) {
      failed_ = true;
      queued_.clear();
      co_return ec;
    }
  }
  co_return boost::system::error_code{};
}

}  // namespace vantrel::gateway_proto
