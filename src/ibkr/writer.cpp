// The connection's one writer: whole frames in the order they were queued.
#include <atomic>
#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/log.hpp"
#include "ibkr/client.hpp"
#include "ibkr/client_state.hpp"

namespace vantrel::ibkr {
namespace {

std::atomic<std::chrono::milliseconds::rep> write_timeout_ms{REQUEST_WRITE_TIMEOUT.count()};

}  // namespace

std::chrono::milliseconds set_request_write_timeout_for_tests(std::chrono::milliseconds timeout) {
  return std::chrono::milliseconds(write_timeout_ms.exchange(timeout.count()));
}

}  // namespace vantrel::ibkr

namespace vantrel::ibkr::detail {

bool ClientState::enqueue_write(std::string frame, std::shared_ptr<WriteDone> done) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    writes_.push_back({std::move(frame), std::move(done)});
    if (!writer_running_) writer_running_ = start = true;
  }
  if (start) asio::co_spawn(strand_, guarded(shared_from_this(), &ClientState::write_loop, "writer"), asio::detached);
  return true;
}

// One writer drains the queue, a whole frame per write: this is the write lock that keeps frames from
// interleaving, and a caller that stops waiting cannot leave half a frame on the wire.
runtime::Async<void> ClientState::write_loop() {
  for (;;) {
    WriteJob job;
    {
      std::lock_guard lock(mutex_);
      if (writes_.empty() || closed_) {
        writer_running_ = false;
        break;
      }
      job = std::move(writes_.front());
      writes_.pop_front();
    }
    // Closing the socket is what ends a write the gateway does not take; the write then completes as
    // aborted and carries the reason finish() recorded.
    const std::chrono::milliseconds limit(write_timeout_ms.load());
    const std::uint64_t write = ++writes_started_;
    write_deadline_.expires_after(limit);
    write_deadline_.async_wait([self = shared_from_this(), write, limit](boost::system::error_code ec) {
      if (ec || self->writes_done_ >= write) return;
      const Error why = Error::write_timed_out(limit);
      log::ibkr_client().error("Gateway connection write failed: {}", why.display());
      // A reset, not a close that would keep the unsent bytes queued in the kernel for a peer that
      // never reads them.
      boost::system::error_code ignored;
      self->socket_.set_option(asio::socket_base::linger(true, 0), ignored);
      self->finish(why);
    });
    boost::system::error_code ec;
    co_await asio::async_write(socket_, asio::buffer(job.frame),
                               asio::redirect_error(asio::use_awaitable, ec));
    writes_done_ = write;
    write_deadline_.cancel();
    std::optional<Error> failure;
    if (ec)
      failure = ec == asio::error::operation_aborted
                    ? closed_reason().value_or(Error::of(Error::Kind::Shutdown))
                    : Error::os(ec);
    if (job.done) job.done->set(failure);
    if (failure) {
      if (ec != asio::error::operation_aborted)
        log::ibkr_client().error("Gateway connection write failed: {}", failure->display());
      finish(*failure);
      co_return;
    }
  }
}

}  // namespace vantrel::ibkr::detail
