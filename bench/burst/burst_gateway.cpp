// burst_gateway: a gateway on 127.0.0.1 for the trade-burst benchmark (bench/burst/run.sh).
//
// One client at a time gets the handshake and set-up, contract details, a live SMART depth book (--rate
// rows/s) and, once it subscribes to tick-by-tick trades, trades at 2 a second for --before seconds, then
// back to back for --burst seconds (as many as the socket takes: the next chunk is made only when little is
// unsent), then 2 a second again. Prints "listening", "burst start" and "burst end: <trades> trades in <s> s"
// on stdout.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio.hpp>

#include "common/args.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "proto/client_requests.hpp"
#include "proto/frame_writer.hpp"
#include "proto/handshake.hpp"
#include "proto/messages.hpp"
#include "proto/server.hpp"

namespace {

namespace asio = boost::asio;
namespace gp = vantrel::gateway_proto;
namespace msg = vantrel::ibkr::msg;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Options {
  std::uint16_t port = vantrel::DEFAULT_PORT;
  double rate = 200;   // depth rows per second
  double before = 10;  // seconds of quiet trades before the burst
  double burst = 15;   // seconds of back-to-back trades
  int rows = 15;       // depth rows per side kept live
};

constexpr std::size_t CHUNK_TRADES = 2000;
constexpr std::size_t UNSENT_LIMIT = 1u << 20;  // a new chunk only below this much unsent

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  // sock_ is declared before writer_, so it is already holding the accepted socket when writer_
  // binds to it here. Swapping the two member declarations would bind the writer to a socket that
  // has not yet been constructed.
  Session(tcp::socket sock, const Options& opts) : sock_(std::move(sock)), writer_(sock_), opts_(opts) {}

  // Starts the writer coroutine, then reads client frames until read_client returns, whatever its
  // result, and closes the writer. The depth and trade loops stop once writer_.closed() is true.
  // Each coroutine holds `self`, so the Session outlives the socket callbacks that still refer to
  // it.
  asio::awaitable<void> run() {
    auto self = shared_from_this();
    asio::co_spawn(sock_.get_executor(), write_all(), asio::detached);
    const std::function<void(std::string_view)> no_bytes;
    const std::function<bool(const gp::ClientFrame&)> take = [this](const gp::ClientFrame& f) {
      return on_frame(f);
    };
    (void)co_await gp::read_client(sock_, no_bytes, take);
    close();
  }

 private:
  void close() { writer_.close(); }

  void send(const gp::FieldWriter& m) { writer_.send(m); }

  // A true result from the writer's run closes the writer. The depth and trade loops watch that
  // through closed().
  asio::awaitable<void> write_all() {
    auto self = shared_from_this();
    auto writing = writer_.run();
    if (co_await std::move(writing)) close();
  }

  // Frame 0 gets the handshake reply and frame 1 the set-up messages. Later frames are decoded as
  // client requests; undecodable or unhandled ones are ignored. Every path returns true.
  bool on_frame(const gp::ClientFrame& f) {
    if (f.index == 0) {
      send(gp::handshake_reply(gp::DEFAULT_SERVER_VERSION));
      return true;
    }
    if (f.index == 1) {
      for (const auto& m : gp::setup_messages()) send(m);
      return true;
    }
    auto req = gp::decode_client_request(f.fields, gp::DEFAULT_SERVER_VERSION);
    if (!req) return true;
    if (req->message_id == msg::REQ_CONTRACT_DATA) {
      gp::ContractDataRecord r;
      // A request for symbol "X" is answered with symbol and local symbol "X" and long name "X
      // HOLDINGS INC", then the end marker.
      r.symbol = r.local_symbol = req->symbol;
      r.long_name = req->symbol + " HOLDINGS INC";
      send(gp::contract_data(gp::DEFAULT_SERVER_VERSION, req->request_id, r));
      send(gp::contract_data_end(req->request_id));
    } else if (req->message_id == msg::REQ_MKT_DEPTH) {
      // Each request spawns its own coroutine on the socket's executor, so a repeated request
      // starts a second stream beside the first.
      asio::co_spawn(sock_.get_executor(), depth(req->request_id), asio::detached);
    } else if (req->message_id == msg::REQ_TICK_BY_TICK_DATA) {
      asio::co_spawn(sock_.get_executor(), trades(req->request_id), asio::detached);
    }
    return true;
  }

  // Sends the opening book: n rows per side with operation 0, bid side then ask side at each
  // position. It then paces operation-1 rows so that `sent` tracks rate times elapsed time,
  // checking every 10 ms. With rate 200, after 0.25 s `due` is 50 and 50 rows go out.
  asio::awaitable<void> depth(std::int32_t id) {
    auto self = shared_from_this();
    // The floor of 1 keeps the modulo below from dividing by zero when --rows is 0 or negative.
    const int n = std::max(1, opts_.rows);
    std::uint64_t sent = 0, counter = 0;
    for (int pos = 0; pos < n; ++pos) {
      for (int side : {1, 0}) {
        send(
            gp::market_depth_l2(gp::DEFAULT_SERVER_VERSION, id, pos, "ARCA", 0, side, price(side, pos), 100));
      }
    }
    const auto start = Clock::now();
    asio::steady_timer timer(sock_.get_executor());
    while (!writer_.closed()) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const auto due = static_cast<std::uint64_t>(opts_.rate * elapsed);
      for (; sent < due; ++sent, ++counter) {
        // The low bit alternates the side, and counter/2 walks the positions. With n = 15,
        // counters 0..29 touch every position on both sides once. Sizes run 100..999.
        const int side = static_cast<int>(counter & 1);
        const int pos = static_cast<int>((counter / 2) % static_cast<std::uint64_t>(n));
        send(gp::market_depth_l2(gp::DEFAULT_SERVER_VERSION, id, pos, "ARCA", 1, side, price(side, pos),
                                 static_cast<double>(100 + counter % 900)));
      }
      timer.expires_after(std::chrono::milliseconds(10));
      boost::system::error_code ec;
      // The error is redirected so that a cancelled or failed wait does not throw out of the loop.
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Bids (side 1) fall a cent per position from 99.99 and asks rise a cent from 100.01. At
  // position 2 that gives 99.97 and 100.03, so the two sides never cross.
  double price(int side, int pos) const { return side == 1 ? 99.99 - 0.01 * pos : 100.01 + 0.01 * pos; }

  void trade(std::int32_t id) {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    ++trades_;
    // Odd counts trade at 100.01 and even counts at 99.99. The size cycles through 100..999, and
    // the timestamp is whole seconds since the epoch.
    send(gp::tick_by_tick_trade(id, 2, secs, trades_ % 2 ? 100.01 : 99.99,
                                static_cast<double>(100 + trades_ % 900), 0, "ARCA", ""));
  }

  // Sends one trade before each wait of at most 500 ms, about two a second. The wait is cut short
  // to end at `until`, and the loop stops once `until` has passed or the writer is closed.
  asio::awaitable<void> quiet_trades(std::int32_t id, Clock::time_point until) {
    asio::steady_timer timer(sock_.get_executor());
    while (!writer_.closed() && Clock::now() < until) {
      trade(id);
      timer.expires_after(std::min<Clock::duration>(std::chrono::milliseconds(500), until - Clock::now()));
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Runs three phases on one counter: quiet trades for --before seconds, the burst for --burst
  // seconds, then quiet trades until the writer closes.
  asio::awaitable<void> trades(std::int32_t id) {
    auto self = shared_from_this();
    {
      auto quiet = quiet_trades(id, Clock::now() + seconds(opts_.before));
      co_await std::move(quiet);
    }
    std::printf("burst_gateway: burst start\n");
    std::fflush(stdout);
    const auto start = Clock::now();
    const auto end = start + seconds(opts_.burst);
    const auto first = trades_;
    asio::steady_timer timer(sock_.get_executor());
    while (!writer_.closed() && Clock::now() < end) {
      // A chunk of 2000 trades is made only while the writer's unsent count is under 1<<20.
      // Otherwise the loop sleeps 200 µs for the writer to drain.
      if (writer_.unsent() < UNSENT_LIMIT) {
        for (std::size_t i = 0; i < CHUNK_TRADES; ++i) trade(id);
        // On the single-threaded context, coroutines interleave only at co_await. This post gives
        // the writer and reader a turn after each chunk instead of only when the limit is hit.
        co_await asio::post(sock_.get_executor(), asio::use_awaitable);
      } else {
        timer.expires_after(std::chrono::microseconds(200));
        boost::system::error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    // trades_ - first counts only trades made during the burst phase.
    std::printf("burst_gateway: burst end: %" PRIu64 " trades in %.1f s\n", trades_ - first, took);
    std::fflush(stdout);
    // time_point::max() keeps the quiet phase going until the writer closes.
    auto quiet = quiet_trades(id, Clock::time_point::max());
    co_await std::move(quiet);
  }

  tcp::socket sock_;
  gp::FrameWriter writer_;
  // Refers to main's Options, which live until main returns after io.run.
  const Options& opts_;
  // Shared by the quiet and burst phases. It drives the price and size alternation in trade().
  std::uint64_t trades_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  CLI::App app{"burst_gateway: trades back to back beside live depth, for bench/burst/run.sh"};
  app.add_option("--port", opts.port, "TCP port on 127.0.0.1")->capture_default_str();
  app.add_option("--rate", opts.rate, "depth rows per second")->capture_default_str();
  app.add_option("--before", opts.before, "seconds of quiet trades before the burst")->capture_default_str();
  app.add_option("--burst", opts.burst, "seconds of back-to-back trades")->capture_default_str();
  app.add_option("--rows", opts.rows, "depth rows per side")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  // Only the main thread runs this context, so every session's coroutines take turns on one
  // thread. Members like trades_ and writer_ are therefore used without locks.
  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  gp::listen_on_loopback(acceptor, opts.port);
  std::printf("burst_gateway: listening on 127.0.0.1:%u\n",
              static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  asio::signal_set stop(io, SIGINT, SIGTERM);
  // SIGINT or SIGTERM stops the loop, io.run returns and main exits with 0.
  stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
  asio::co_spawn(io,
                 gp::accept_each(acceptor,
                                 [&](tcp::socket sock) {
                                   // Each accepted socket gets its own Session. The shared_ptr is
                                   // what makes shared_from_this valid inside run().
                                   auto s = std::make_shared<Session>(std::move(sock), opts);
                                   asio::co_spawn(io, s->run(), asio::detached);
                                 }),
                 asio::detached);
  io.run();
  return 0;
}
