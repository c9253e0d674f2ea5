#include "ibkr/connection.hpp"

#include <array>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "common/log.hpp"
#include "ibkr/client.hpp"
#include "ibkr/client_state.hpp"
#include "ibkr/connection_time.hpp"
#include "ibkr/name_lookup.hpp"
#include "ibkr/setup.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/field_writer.hpp"
#include "runtime/run_until.hpp"

namespace vantrel::ibkr {

std::string connect_timeout_text() {
  return fmt::format("connection attempt timed out after {} s", CONNECT_TIMEOUT.count());
}

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Requests are small frames written one at a time; waiting to coalesce them only adds latency.
void no_delay(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// Touched on the attempt's strand only. An abort (the deadline's, or the caller's) ends whatever the attempt
// waits on: every wait of the attempt then refuses, and the socket closes with the attempt's last reference.
struct AttemptState {
  explicit AttemptState(const detail::Strand& s) : strand(s), socket(s), wake(s) {}
  detail::Strand strand;
  tcp::socket socket;
  asio::steady_timer wake;  // the lookup's wait: cancelled by its result or by an abort
};

Error timed_out_error() { return Error::plain(connect_timeout_text()); }

// A name lookup cannot be interrupted, so it runs on a thread of its own and the attempt stops
// waiting for it at the deadline; a result that comes later is dropped.
runtime::Async<Result<Endpoints>> lookup(std::shared_ptr<AttemptState> st, std::string host,
                                         std::string port) {
  struct Outcome {
    std::optional<Result<Endpoints>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  // Tracked work: the strand's context stays alive until the lookup thread has posted its result.
  auto work = asio::prefer(st->strand, asio::execution::outstanding_work.tracked);
  try {
    std::thread([outcome, work, lookup = current_name_lookup(), host = std::move(host),
                 port = std::move(port), st]() mutable {
      auto r = lookup(host, port);
      // The attempt's objects are let go on its strand, never on this thread.
      asio::post(work, [outcome, st = std::move(st), r = std::move(r)]() mutable {
        outcome->result = std::move(r);
        st->wake.cancel();
      });
    }).detach();
  } catch (const std::system_error& e) {
    co_return err(Error::os(e.code()));
  }
  st->wake.expires_at(asio::steady_timer::time_point::max());
  boost::system::error_code ignored;
  co_await st->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  if (!outcome->result) co_return err(timed_out_error());
  co_return std::move(*outcome->result);
}

// One address after the other, in the lookup's order; the error of the last one is the one reported.
runtime::Async<Result<void>> connect_any(AttemptState& st, const Endpoints& endpoints) {
  boost::system::error_code ec;
  for (const auto& endpoint : endpoints) {
    boost::system::error_code ignored;
    st.socket.close(ignored);
    ec.clear();
    co_await st.socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec) {
      no_delay(st.socket);
      co_return Result<void>{};
    }
  }
  co_return err(Error::os(ec));
}

struct Connected {
  int server_version = 0;
  FrameReader frames;
  std::optional<std::int32_t> next_order_id;
};

// "host:port", the port after the last colon; brackets around an IPv6 host are dropped.
bool split_address(std::string_view address, std::string& host, std::string& port) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = std::string(address.substr(0, colon));
  port = std::string(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !port.empty();
}

// The next frame's body, read straight into the frame reader; valid until the next read.
runtime::Async<Result<std::string_view>> read_frame(tcp::socket& socket, FrameReader& frames) {
  constexpr std::size_t READ_SIZE = 4096;
  for (;;) {
    auto body = frames.next_view();
    if (!body) co_return err(std::move(body).error());
    if (*body) co_return **body;
    boost::system::error_code ec;
    const auto room = frames.space(READ_SIZE);
    const std::size_t n = co_await socket.async_read_some(asio::buffer(room.data(), READ_SIZE),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    frames.commit(n);
    if (ec == asio::error::eof) co_return err(Error::io("early eof"));
    if (ec) co_return err(Error::os(ec));
  }
}

runtime::Async<Result<void>> write_all(tcp::socket& socket, const std::string& bytes) {
  boost::system::error_code ec;
  const std::size_t n =
      co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return err(Error::os(ec));
  if (n != bytes.size()) co_return err(Error::io("failed to write whole buffer"));
  co_return Result<void>{};
}

runtime::Async<Result<void>> tcp_connect(std::shared_ptr<AttemptState> st, std::string_view address) {
  std::string host, port;
  if (!split_address(address, host, port)) co_return err(Error::io("could not resolve to any address"));
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    const auto port_number = parse_int32(port);
    if (!port_number || *port_number < 0 || *port_number > 65535)
      co_return err(Error::io("invalid port value"));
    const Endpoints one{tcp::endpoint(literal, static_cast<std::uint16_t>(*port_number))};
    co_return co_await connect_any(*st, one);
  }
  auto endpoints = co_await lookup(st, std::move(host), std::move(port));
  if (!endpoints) co_return err(std::move(endpoints).error());
  if (endpoints->empty()) co_return err(Error::io("could not resolve to any address"));
  co_return co_await connect_any(*st, *endpoints);
}

runtime::Async<Result<Connected>> attempt_steps(std::shared_ptr<AttemptState> shared, std::string address,
                                                std::int32_t client_id) {
  AttemptState& st = *shared;
  if (auto r = co_await tcp_connect(shared, address); !r) co_return err(std::move(r).error());
  const std::string hello_bytes = handshake_bytes();
  if (auto r = co_await write_all(st.socket, hello_bytes); !r) co_return err(std::move(r).error());

  Connected c;
  auto reading = read_frame(st.socket, c.frames);
  auto reply = co_await std::move(reading);
  if (!reply) {
    if (reply.error() == Error::io("early eof")) {
      co_return err(Error::simple("The server may be rejecting connections from this host: early eof"));
    }
    co_return err(std::move(reply).error());
  }
  // Every frame is read in place by one message; its server version is known after the first.
  FieldReader msg({}, 0);
  msg.reset(*reply);
  auto version = msg.next_int();
  if (!version) co_return err(std::move(version).error());
  auto time = msg.next_view();
  if (!time) co_return err(std::move(time).error());
  c.server_version = *version;
  // A gateway may send a text as long as a frame: it is copied out once, the frame's room goes back, and
  // the lines that quote it are made in the copy.
  std::string time_text(*time);
  c.frames.give_back_room();
  check_connection_time(std::move(time_text),
                        [](const LogLine& line) { log::ibkr_client().log(line.level, line.text); });

  const std::string start_api = start_api_message(client_id, c.server_version).frame();
  if (auto r = co_await write_all(st.socket, start_api); !r) {
    co_return err(std::move(r).error());
  }

  msg = FieldReader({}, c.server_version);
  SetupState setup;
  for (;;) {
    auto next = read_frame(st.socket, c.frames);
    auto body = co_await std::move(next);
    if (!body) co_return err(std::move(body).error());
    msg.reset(*body);
    auto step = setup_step(setup, msg);
    if (!step) co_return err(std::move(step).error());
    if (step->log) log::ibkr_client().log(step->log->level, step->log->text);
    if (step->done) break;
  }
  c.next_order_id = setup.next_order_id;
  co_return c;
}

using Attempted = Result<std::shared_ptr<GatewayClient>>;

runtime::Async<Attempted> attempt(std::shared_ptr<AttemptState> st, std::string address,
                                  std::int32_t client_id) {
  auto steps = attempt_steps(st, std::move(address), client_id);
  auto r = co_await std::move(steps);
  if (!r) co_return Attempted(err(std::move(r).error()));
  auto state = std::make_shared<detail::ClientState>(st->strand, std::move(st->socket), r->server_version,
                                                     std::move(r->frames));
  co_return Attempted(std::make_shared<GatewayClient>(std::move(state), r->next_order_id.value_or(-1)));
}

}  // namespace

runtime::Async<Result<std::shared_ptr<GatewayClient>>> connect_once(std::string address,
                                                                    std::int32_t client_id) {
  // The attempt and, after it, the client's reader and writer share one strand: all socket calls are
  // serialised.
  detail::Strand strand = runtime::make_io_strand();
  auto st = std::make_shared<AttemptState>(strand);
  const auto deadline = std::chrono::steady_clock::now() + CONNECT_TIMEOUT;
  auto until = runtime::Until::at(deadline);
  auto attempting = runtime::run_until(strand, attempt(st, std::move(address), client_id), std::move(until));
  auto r = co_await std::move(attempting);
  // What the cut-off attempt answered is the cut's doing, not the gateway's; a client that came with the
  // deadline still counts.
  if (!r || (!*r && std::chrono::steady_clock::now() >= deadline)) co_return err(timed_out_error());
  co_return std::move(*r);
}

}  // namespace vantrel::ibkr
