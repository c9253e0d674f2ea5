/*
 * Implements a loopback gateway whose accept loop, per-connection reader and writer coroutines and
 * every socket operation run on one io_context thread. Impl keeps the script (version, replies,
 * prelude, faults, responder) and the records (connections, frames, raw bytes, end flags) under
 * one mutex. Waiting observers are woken through one condition variable after each record change.
 * Each accepted connection takes the next queued fault; serve reads frames and on_frame picks the
 * reply from the script copied at that moment. Public setters lock and write the script, driving
 * calls post work to the io thread, and next_frames_within and MessageReader bound a subscription
 * read with a timeout.
 */
#include "support/fake_gateway.hpp"

#include <array>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "ibkr/wire/frame_length.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "proto/frame_writer.hpp"
#include "proto/messages.hpp"
#include "proto/server.hpp"
#include "runtime/executor.hpp"
#include "runtime/task.hpp"

namespace vantrel::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

using gateway_proto::error_message;
using gateway_proto::handshake_reply;

namespace {

// Shared by its writer and reader coroutines through shared_ptr, so it lives until both have
// ended. id indexes raw and eof.
struct Conn {
  Conn(std::size_t i, tcp::socket s, Fault f)
      : id(i), socket(std::move(s)), fault(f), writer(socket), resume(socket.get_executor()) {}
  std::size_t id;
  tcp::socket socket;
  Fault fault;
  gateway_proto::FrameWriter writer;
  asio::steady_timer resume;  // a deaf connection waits on it; cancelled to read again
  // deaf is set when a DeafAfterSetup connection stops reading frames. resumed is set by
  // resume_reading so serve can skip or leave its wait.
  bool deaf = false;
  bool resumed = false;
};

}  // namespace

struct FakeGateway::Impl {
  asio::io_context io;
  // Keeps io.run() from returning while no handler is pending. The destructor resets it so the
  // thread can end.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::uint16_t port = 0;

  // Guards both the script and the records. changed is notified after every record change so the
  // wait_* members re-check their predicates.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Script.
  int server_version = gateway_proto::DEFAULT_SERVER_VERSION;
  std::string connection_time{gateway_proto::DEFAULT_CONNECTION_TIME};
  std::optional<std::string> reply_raw;
  std::vector<FieldWriter> prelude;
  bool send_ids = true;
  std::deque<Fault> faults;
  Fault fallback = Fault::None;
  Responder responder;
  // Records (io thread writes, any thread reads).
  std::vector<std::shared_ptr<Conn>> conns;
  std::vector<ReceivedFrame> frames;
  std::vector<std::string> raw;
  std::vector<bool> eof;
  int socket_buffers = 0;  // io thread only; 0: the system's own

  // The bound port is read back from the acceptor. A buffer-size error is ignored here, while
  // set_socket_buffers reports it.
  void listen() {
    gateway_proto::listen_on_loopback(acceptor, port);
    port = acceptor.local_endpoint().port();
    (void)apply_socket_buffers();
    asio::co_spawn(io,
                   gateway_proto::accept_each(acceptor, [this](tcp::socket s) { accepted(std::move(s)); }),
                   asio::detached);
  }

  // Does nothing unless the size is positive. The send size is set only if the receive size took,
  // so the first error is the one returned.
  boost::system::error_code apply_socket_buffers() {
    boost::system::error_code ec;
    if (socket_buffers > 0) {
      acceptor.set_option(asio::socket_base::receive_buffer_size(socket_buffers), ec);
      if (!ec) acceptor.set_option(asio::socket_base::send_buffer_size(socket_buffers), ec);
    }
    return ec;
  }

  // Runs fn on the gateway's thread and waits for it.
  template <class F>
  void run_sync(F fn) {
    // fn and done are captured by reference, which holds because this thread blocks until the io
    // thread has run fn. Calling it from the io thread would block the only thread that could run
    // fn.
    std::promise<void> done;
    asio::post(io, [&] {
      fn();
      done.set_value();
    });
    done.get_future().get();
  }

  // The fault queue is consumed front first, and the fallback applies once it is empty. After
  // set_faults({Stall}), connection 0 stalls and connection 1 gets Fault::None.
  void accepted(tcp::socket s) {
    std::shared_ptr<Conn> c;
    {
      std::lock_guard lock(mutex);
      Fault f = fallback;
      if (!faults.empty()) {
        f = faults.front();
        faults.pop_front();
      }
      // The id is taken as conns.size() inside the same lock that appends, so it matches the slots
      // pushed to raw and eof.
      c = std::make_shared<Conn>(conns.size(), std::move(s), f);
      conns.push_back(c);
      raw.emplace_back();
      eof.push_back(false);
    }
    changed.notify_all();
    // Writing and reading run as separate coroutines, so a queued write never waits on the read
    // loop.
    asio::co_spawn(io, write_all(c), asio::detached);
    asio::co_spawn(io, serve(c), asio::detached);
  }

  // A failed write (the client is gone) ends the writing; the read side sees the client's end.
  static asio::awaitable<void> write_all(std::shared_ptr<Conn> c) {
    auto writing = c->writer.run();
    co_await std::move(writing);
  }

  // False when the connection stops reading here.
  bool on_frame(const std::shared_ptr<Conn>& c, const ReceivedFrame& f) {
    // The script is copied under the lock and used outside it, so the responder and the writer run
    // without the mutex held. A script change takes effect from the next frame.
    int sv;
    std::string time;
    std::vector<FieldWriter> pre;
    bool ids;
    Responder respond;
    std::optional<std::string> raw_reply;
    {
      std::lock_guard lock(mutex);
      raw_reply = reply_raw;
      sv = server_version;
      time = connection_time;
      pre = prelude;
      ids = send_ids;
      respond = responder;
    }
    // Frame 0 is the handshake's version frame, and the connection's fault decides its answer.
    if (f.index == 0) {
      switch (c->fault) {
        case Fault::CloseDuringHandshake:
          c->writer.close_when_sent();
          return true;
        case Fault::Stall:
          return true;
        case Fault::DropMidFrame: {
          // Sends the first half of the reply bytes, rounding down; a 31-byte reply sends 15. The
          // close then follows those bytes.
          const std::string whole = handshake_reply(sv, time).frame();
          c->writer.send_raw(std::string_view(whole).substr(0, whole.size() / 2));
          c->writer.close_when_sent();
          return true;
        }
        case Fault::OversizeLength: {
          // Only a length header is sent, with no body, and the connection is left open.
          const auto len = ibkr::encode_frame_length(ibkr::MAX_FRAME_LENGTH + 1);
          c->writer.send_raw(std::string_view(len.data(), len.size()));
          return true;
        }
        case Fault::Garbage: {
          FieldWriter g;
          g.push("garbage");
          c->writer.send(g);
          return true;
        }
        case Fault::None:
        case Fault::Error326ThenClose:
        case Fault::DeafAfterSetup:
          // A raw reply set by the test replaces the normal handshake answer for these three kinds
          // alike.
          c->writer.send_raw(raw_reply ? *raw_reply : handshake_reply(sv, time).frame());
          return true;
      }
    }
    // The start-API frame (index 1) gets error 326 and a close. Any later frame is read but not
    // answered.
    if (c->fault == Fault::Error326ThenClose) {
      if (f.index == 1) {
        c->writer.send(error_message(
            sv, -1, 326,
            "Unable to connect as the client id is already in use. Retry with a unique client id."));
        c->writer.close_when_sent();
      }
      return true;
    }
    // Returning false stops read_client, which leaves serve to wait for resume_reading, a close or
    // a socket error.
    if (c->fault == Fault::DeafAfterSetup && f.index == 1) {
      for (const auto& m : gateway_proto::setup_messages(std::move(pre), ids)) c->writer.send(m);
      c->deaf = true;
      return false;
    }
    // The remaining faulty connections read and record frames but never answer them.
    if (c->fault != Fault::None) return true;
    if (f.index == 1) {
      for (const auto& m : gateway_proto::setup_messages(std::move(pre), ids)) c->writer.send(m);
      return true;
    }
    // Without a responder, frames after the set-up are recorded and left unanswered.
    if (respond) {
      for (const auto& m : respond(f)) c->writer.send(m);
    }
    return true;
  }

  // record and take capture by reference locals that live in this coroutine frame, which stays
  // alive across the co_await on read_client.
  asio::awaitable<void> serve(std::shared_ptr<Conn> c) {
    // GCC 12: the handlers, closures, are named rather than written into the co_await; see
    // common/workarounds.hpp.
    const std::function<void(std::string_view)> record = [&](std::string_view data) {
      {
        std::lock_guard lock(mutex);
        raw[c->id].append(data);
      }
      changed.notify_all();
    };
    const std::function<bool(const gateway_proto::ClientFrame&)> take =
        [&](const gateway_proto::ClientFrame& cf) {
          ReceivedFrame f{c->id, cf.index, cf.body, cf.fields};
          {
            std::lock_guard lock(mutex);
            frames.push_back(f);
          }
          changed.notify_all();
          return on_frame(c, f);
        };
    auto reading = gateway_proto::read_client(c->socket, record, take);
    const auto end = co_await std::move(reading);
    // The wait is skipped when resume_reading came first (resumed already set) or when the writer
    // is already closed.
    if (end.by_handler && c->deaf && !c->resumed && !c->writer.closed()) {
      // Reading nothing, the gateway still learns of a reset by the client, as a real one's socket would.
      c->socket.async_wait(tcp::socket::wait_error, [c](boost::system::error_code) { c->resume.cancel(); });
      // Never expires on its own. Only a cancel ends the wait, coming from the socket error
      // handler, close, resume_reading or the destructor.
      c->resume.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ignored;
      co_await c->resume.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Bytes that are no protocol are still recorded, up to the client's end.
    if (end.protocol || (end.by_handler && c->deaf && !c->writer.closed())) {
      // Reached when read_client reported bytes that are no protocol, or for a deaf connection
      // that was woken and is still open. Reading then goes on without framing.
      std::array<char, 64 * 1024> buf;
      for (;;) {
        boost::system::error_code ec;
        const std::size_t n = co_await c->socket.async_read_some(
            asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
        // Any error, EOF included, ends the raw read.
        if (ec) break;
        record(std::string_view(buf.data(), n));
      }
    }
    {
      // Set once, when reading has ended for any reason. wait_closed watches this flag.
      std::lock_guard lock(mutex);
      eof[c->id] = true;
    }
    changed.notify_all();
  }

  // An unknown id yields nullptr, so send, close and resume_reading on it do nothing.
  std::shared_ptr<Conn> conn(std::size_t id) {
    std::lock_guard lock(mutex);
    return id < conns.size() ? conns[id] : nullptr;
  }
};

// listen runs before the thread starts, so port is set before the constructor returns. The thread
// then owns all socket work.
FakeGateway::FakeGateway() : impl_(std::make_shared<Impl>()) {
  impl_->listen();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeGateway::~FakeGateway() {
  // Close everything so every coroutine ends, then let the loop run dry.
  impl_->run_sync([impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
    std::lock_guard lock(impl->mutex);
    for (auto& c : impl->conns) {
      c->writer.close();
      c->resume.cancel();
    }
  });
  // Once every coroutine has ended, run() runs out of work and returns, and join waits for that.
  impl_->work.reset();
  impl_->thread.join();
}

std::uint16_t FakeGateway::port() const { return impl_->port; }
std::string FakeGateway::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

void FakeGateway::set_server_version(int v) {
  std::lock_guard lock(impl_->mutex);
  impl_->server_version = v;
}
int FakeGateway::server_version() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->server_version;
}
void FakeGateway::set_connection_time(std::string text) {
  std::lock_guard lock(impl_->mutex);
  impl_->connection_time = std::move(text);
}
void FakeGateway::set_handshake_reply_raw(std::optional<std::string> bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->reply_raw = std::move(bytes);
}
void FakeGateway::set_setup_prelude(std::vector<FieldWriter> messages) {
  std::lock_guard lock(impl_->mutex);
  impl_->prelude = std::move(messages);
}
void FakeGateway::set_send_setup_ids(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->send_ids = on;
}
void FakeGateway::set_faults(std::vector<Fault> per_connection, Fault fallback) {
  std::lock_guard lock(impl_->mutex);
  impl_->faults.assign(per_connection.begin(), per_connection.end());
  impl_->fallback = fallback;
}
void FakeGateway::set_responder(Responder responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->responder = std::move(responder);
}

void FakeGateway::send(std::size_t connection, const FieldWriter& message) {
  send_raw(connection, message.frame());
}

void FakeGateway::send_raw(std::size_t connection, std::string bytes) {
  // Posting queues the bytes behind any replies already queued on the io thread, which keeps the
  // order.
  asio::post(impl_->io, [impl = impl_.get(), connection, bytes = std::move(bytes)]() mutable {
    if (auto c = impl->conn(connection)) c->writer.send_raw(bytes);
  });
}

void FakeGateway::close(std::size_t connection) {
  asio::post(impl_->io, [impl = impl_.get(), connection] {
    if (auto c = impl->conn(connection)) {
      c->writer.close_when_sent();
      c->resume.cancel();  // a deaf connection reads on until the close ends it
    }
  });
}

void FakeGateway::resume_reading(std::size_t connection) {
  asio::post(impl_->io, [impl = impl_.get(), connection] {
    if (auto c = impl->conn(connection)) {
      // Set before the cancel so that a serve not yet at its wait skips it instead of waiting
      // forever.
      c->resumed = true;
      c->resume.cancel();
    }
  });
}

void FakeGateway::stop_listening() {
  impl_->run_sync([impl = impl_.get()] {
    boost::system::error_code ignored;
    impl->acceptor.close(ignored);
  });
}

void FakeGateway::listen_again() {
  impl_->run_sync([impl = impl_.get()] {
    // The acceptor is reopened only when it is closed, so a repeated call does nothing.
    if (!impl->acceptor.is_open()) impl->listen();
  });
}

void FakeGateway::set_socket_buffers(int bytes) {
  boost::system::error_code ec;
  // ec is written on the io thread and read here after run_sync returns, so the exception is
  // thrown in the caller's thread.
  impl_->run_sync([impl = impl_.get(), bytes, &ec] {
    impl->socket_buffers = bytes;
    ec = impl->apply_socket_buffers();
  });
  if (ec) throw boost::system::system_error(ec, "FakeGateway::set_socket_buffers");
}

std::size_t FakeGateway::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->conns.size();
}

// The predicate is >= rather than ==, so it also holds when more connections have already arrived.
bool FakeGateway::wait_for_connections(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->conns.size() >= n; });
}

std::vector<ReceivedFrame> FakeGateway::frames(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ReceivedFrame> out;
  for (const auto& f : impl_->frames) {
    if (f.connection == connection) out.push_back(f);
  }
  return out;
}

std::string FakeGateway::raw_bytes(std::size_t connection) const {
  std::lock_guard lock(impl_->mutex);
  // An id not yet accepted gives an empty string instead of failing.
  return connection < impl_->raw.size() ? impl_->raw[connection] : std::string();
}

std::optional<ReceivedFrame> FakeGateway::wait_for_frame(std::function<bool(const ReceivedFrame&)> match,
                                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  std::optional<ReceivedFrame> found;
  // Every wake-up rescans all frames from the start, so a frame received before the call also
  // matches. The result is nullopt on timeout, and match runs with the mutex held.
  impl_->changed.wait_for(lock, timeout, [&] {
    for (const auto& f : impl_->frames) {
      if (match(f)) {
        found = f;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool FakeGateway::wait_for_bytes(std::size_t connection, const std::string& bytes,
                                 std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    return connection < impl_->raw.size() && impl_->raw[connection].find(bytes) != std::string::npos;
  });
}

bool FakeGateway::wait_closed(std::size_t connection, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout,
                                 [&] { return connection < impl_->eof.size() && impl_->eof[connection]; });
}

namespace {
runtime::Async<void> take_frames(ibkr::Subscription& sub, ibkr::FrameBatch& out,
                                 std::shared_ptr<std::promise<bool>> done) {
  // The promise carries next_frames' answer back to the thread that called next_frames_within.
  const bool more = co_await sub.next_frames(out);
  done->set_value(more);
}
}  // namespace

std::optional<bool> next_frames_within(ibkr::Subscription& sub, ibkr::FrameBatch& out,
                                       std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  auto task = runtime::spawn(take_frames(sub, out, done));
  // On timeout, the wait for the batch is aborted.
  const bool in_time = result.wait_for(timeout) == std::future_status::ready;
  if (!in_time) task.abort();
  // The task has fully ended before its handle goes.
  runtime::block_on(task.join());
  // A batch can still arrive between the timeout and the abort. In that case the future is ready,
  // and its value is returned instead of none.
  if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return std::nullopt;
  return result.get();
}

std::optional<std::vector<std::string>> MessageReader::next_within(ibkr::Subscription& sub,
                                                                   std::chrono::milliseconds timeout) {
  // State is kept per subscription address, which is why subscriptions must not move between
  // calls.
  Held& h = held_[&sub];
  // Refills only once every body of the held batch has been handed out. A batch of three yields
  // bodies 0, 1 and 2, and the fourth call fetches a new batch.
  if (h.next == h.batch.size()) {
    h.next = 0;
    const auto more = next_frames_within(sub, h.batch, timeout);
    if (!more) return std::nullopt;
    if (!*more) return std::vector<std::string>{"<end>"};
  }
  return ibkr::split_body(h.batch.body(h.next++));
}

ibkr::FrameBatch MessageReader::rest(const ibkr::Subscription& sub) {
  ibkr::FrameBatch out;
  auto it = held_.find(&sub);
  if (it == held_.end()) return out;
  // Only the bodies from next onward are copied. The entry is erased, so a later next_within
  // starts with a fresh batch.
  out.append(it->second.batch, it->second.next);
  held_.erase(it);
  return out;
}

}  // namespace vantrel::testing
