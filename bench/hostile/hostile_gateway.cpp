// hostile_gateway: a gateway on 127.0.0.1 that misbehaves on purpose, for trials of the real viewer
// (bench/hostile/run.sh).
//
// Every client gets the simulator's handshake, set-up, contract details and light feeds (depth at --rate
// rows/s, 2 trades/s with RT Volume). --mode then picks the misbehaviour:
//   big-trades     after --quiet s, tick-by-tick trades whose exchange text is 2 MiB, back to back for
//                  --seconds (30), then light traffic again
//   new-positions  after --quiet s, --count (263,800) depth inserts at positions 0, 1, 2, ... at one price
//                  on the bid, as fast as the socket takes them
//   big-makers     after --quiet s, depth rows each with its own 64 KiB market maker, at one price, for
//                  --seconds (20); positions cycle within the rows requested, or with --new-positions
//                  are ever new
//   slow-details   contract details answered only after --delay s (8)
//   slow-handshake the handshake reply (the server version) sent only after --delay s, on every connection
//                  after the first --prompt (0)
//   held-makers    after --quiet s, 3,000 depth inserts at positions 0 to 2,999 on the bid at one price, each
//                  with a five-byte market maker, then an update of each with its own 512 KiB market maker,
//                  as fast as the socket takes them (positions past the rows requested included)
//   deaf           once the contract details and the three subscriptions are answered, the socket is never
//                  read again (it stays open and the light feeds go on)
//   big-version    the handshake reply's server version is --bytes (15 MiB) of 'X', which the viewer cannot
//                  read: its connect fails with an error that quotes the field
//   big-time       the handshake reply's connection time is --bytes (15 MiB) of one-letter pieces ("T T T
//                  ..."), which the viewer reports in lines that quote it; the connect goes on as usual
//   endless-details  the contract details are the usual record, then records whose long name is --bytes
//                  (1 MiB) long, as fast as the socket takes them for --seconds (8), then the end
// Nothing is queued while more than 1 MiB waits for the socket, so the viewer's reading holds the gateway
// back. stdout: "listening", "hostile phase start", "hostile phase end: ...". stderr: a time-stamped line for
// every connection opened or closed and every request received.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <CLI/CLI.hpp>
#include <boost/asio.hpp>

#include "depth_book.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "market.hpp"
#include "proto/client_requests.hpp"
#include "proto/frame_writer.hpp"
#include "proto/handshake.hpp"
#include "proto/messages.hpp"
#include "proto/server.hpp"

namespace {

namespace asio = boost::asio;
namespace gp = vantrel::gateway_proto;
namespace sim = vantrel::sim;
namespace msg = vantrel::ibkr::msg;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using I32 = std::int32_t;

constexpr int SERVER_VERSION = gp::DEFAULT_SERVER_VERSION;
constexpr std::size_t UNSENT_LIMIT = 1u << 20;
constexpr std::size_t BIG_EXCHANGE = 2u << 20;
constexpr std::size_t BIG_MAKER = 64u << 10;
constexpr I32 HELD_ROWS = 3000;
constexpr std::size_t HELD_MAKER = 512u << 10;

enum class Mode {
  big_trades,
  new_positions,
  big_makers,
  slow_details,
  slow_handshake,
  deaf,
  held_makers,
  big_version,
  big_time,
  endless_details
};

struct Options {
  std::uint16_t port = 33601;
  Mode mode = Mode::big_trades;
  std::optional<double> seconds;  // of the hostile phase; per mode when not given
  double quiet = 10;              // light traffic before the hostile phase
  double delay = 8;               // slow-details, slow-handshake: seconds before the answer
  double rate = 200;              // light depth rows per second
  std::uint64_t count = 263'800;  // new-positions: rows
  bool new_positions = false;     // big-makers: ever new positions rather than the requested rows
  std::optional<std::size_t> bytes;  // big-version, big-time (15 MiB), endless-details (1 MiB)
  int prompt = 0;                    // slow-handshake: connections answered at once before the late ones
};

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// A stderr line with the wall-clock time, so a trial can line it up with the viewer's log.
void note(const char* fmt, ...) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::fprintf(stderr, "%02d:%02d:%02d.%03d hostile_gateway: ", tm.tm_hour, tm.tm_min, tm.tm_sec,
               static_cast<int>(ms));
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void say(const char* text) {
  std::printf("hostile_gateway: %s\n", text);
  std::fflush(stdout);
}

// A text of exactly `size` bytes that starts with n, so no two of them are equal.
std::string numbered_text(std::uint64_t n, std::size_t size) {
  std::string s = std::to_string(n) + "-";
  s.resize(size, 'X');
  return s;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket sock, const Options& opts, int number)
      : sock_(std::move(sock)), writer_(sock_), opts_(opts), number_(number), rng_(number) {}

  asio::awaitable<void> run() {
    auto self = shared_from_this();
    note("connection %d opened", number_);
    asio::co_spawn(sock_.get_executor(), write_all(), asio::detached);
    const std::function<void(std::string_view)> no_bytes;
    const std::function<bool(const gp::ClientFrame&)> take = [this](const gp::ClientFrame& f) {
      return on_frame(f);
    };
    auto reading = gp::read_client(sock_, no_bytes, take);
    const auto end = co_await std::move(reading);
    if (end.by_handler && !closed_) {
      note("connection %d: reading stopped, the connection stays open", number_);
      co_return;  // the feeds keep the session; a failed write ends it
    }
    close(end.protocol ? end.protocol->display() : end.io.message());
  }

 private:
  void close(const std::string& why) {
    if (closed_) return;
    closed_ = true;
    writer_.close();
    note("connection %d closed: %s", number_, why.c_str());
  }

  asio::awaitable<void> write_all() {
    auto self = shared_from_this();
    auto writing = writer_.run();
    if (const auto ec = co_await std::move(writing)) close("write failed: " + ec.message());
  }

  // Until the socket has taken what waits (true), or the connection ended or the deadline passed (false): a
  // slow reader does not stretch a timed phase.
  asio::awaitable<bool> room(Clock::time_point until) {
    asio::steady_timer timer(sock_.get_executor());
    while (!closed_ && writer_.unsent() >= UNSENT_LIMIT) {
      if (Clock::now() >= until) co_return false;
      timer.expires_after(std::chrono::microseconds(200));
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return !closed_;
  }

  asio::awaitable<void> pause(Clock::duration d) {
    asio::steady_timer timer(sock_.get_executor());
    timer.expires_after(d);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  bool on_frame(const gp::ClientFrame& f) {
    if (f.index == 0) {
      if (opts_.mode == Mode::big_version) {
        send_big_version();
        return true;
      }
      if (opts_.mode == Mode::big_time) {
        send_big_time();
        return true;
      }
      if (opts_.mode == Mode::slow_handshake && number_ > opts_.prompt) {
        asio::co_spawn(sock_.get_executor(), late_handshake(), asio::detached);
        return true;
      }
      writer_.send(gp::handshake_reply(SERVER_VERSION));
      return true;
    }
    if (f.index == 1) {
      auto start = gp::decode_start_api(f.fields);
      if (!start) {
        close("expected start-API: " + start.error().display());
        return false;
      }
      for (const auto& m : gp::setup_messages()) writer_.send(m);
      return true;
    }
    auto req = gp::decode_client_request(f.fields, SERVER_VERSION);
    if (!req) {
      note("connection %d: request %s not understood: %s", number_, f.fields.empty() ? "?" : f.fields[0].c_str(),
           req.error().display().c_str());
      return true;
    }
    return on_request(*req);
  }

  asio::awaitable<void> late_handshake() {
    auto self = shared_from_this();
    co_await pause(seconds(opts_.delay));
    if (closed_) co_return;
    writer_.send(gp::handshake_reply(SERVER_VERSION));
    note("connection %d: handshake answered", number_);
  }

  // The handshake reply with a server version no client can read: what the viewer does with the error that
  // quotes it.
  void send_big_version() {
    const std::size_t bytes = opts_.bytes.value_or(15u << 20);
    gp::FieldWriter m;
    m.push(std::string(bytes, 'X')).push(gp::DEFAULT_CONNECTION_TIME);
    writer_.send(m);
    note("connection %d: handshake reply with a server version of %zu bytes", number_, bytes);
  }

  // The handshake reply with a connection time of millions of pieces: what the viewer's check of it costs.
  void send_big_time() {
    std::string time;
    time.reserve(opts_.bytes.value_or(15u << 20));
    while (time.size() + 2 <= time.capacity()) time += "T ";
    gp::FieldWriter m;
    m.push(SERVER_VERSION).push(time);
    writer_.send(m);
    note("connection %d: handshake reply with a connection time of %zu bytes", number_, time.size());
  }

  bool on_request(const gp::ClientRequest& req) {
    switch (req.message_id) {
      case msg::REQ_CONTRACT_DATA:
        note("connection %d: contract details id %d symbol %s", number_, req.request_id, req.symbol.c_str());
        market_ = sim::opening_market(req.symbol);
        asio::co_spawn(sock_.get_executor(), contract_details(req.request_id, req.symbol), asio::detached);
        break;
      case msg::REQ_MKT_DEPTH:
        note("connection %d: depth id %d symbol %s rows %d", number_, req.request_id, req.symbol.c_str(),
             req.rows);
        depth_id_ = req.request_id;
        depth_rows_ = std::clamp(req.rows, 1, sim::DepthBook::MAX_ROWS_PER_SIDE);
        ++subscriptions_;
        asio::co_spawn(sock_.get_executor(), light_depth(req.request_id, ++depth_generation_), asio::detached);
        if (opts_.mode == Mode::new_positions || opts_.mode == Mode::big_makers) start_phase();
        if (opts_.mode == Mode::held_makers) start_phase();
        break;
      case msg::REQ_TICK_BY_TICK_DATA:
        note("connection %d: tick-by-tick id %d symbol %s %s", number_, req.request_id, req.symbol.c_str(),
             req.tick_type.c_str());
        trade_id_ = req.request_id;
        ++subscriptions_;
        start_trades();
        if (opts_.mode == Mode::big_trades) start_phase();
        break;
      case msg::REQ_MKT_DATA:
        note("connection %d: market data id %d symbol %s ticks %s", number_, req.request_id, req.symbol.c_str(),
             req.generic_ticks.c_str());
        volume_id_ = req.request_id;
        ++subscriptions_;
        start_trades();
        break;
      case msg::CANCEL_MKT_DEPTH:
        note("connection %d: cancel depth id %d", number_, req.request_id);
        if (req.request_id == depth_id_) depth_id_ = -1;
        break;
      case msg::CANCEL_TICK_BY_TICK_DATA:
        note("connection %d: cancel tick-by-tick id %d", number_, req.request_id);
        if (req.request_id == trade_id_) trade_id_ = -1;
        break;
      case msg::CANCEL_MKT_DATA:
        note("connection %d: cancel market data id %d", number_, req.request_id);
        if (req.request_id == volume_id_) volume_id_ = -1;
        break;
      default:
        break;
    }
    return !(opts_.mode == Mode::deaf && subscriptions_ >= 3);
  }

  asio::awaitable<void> contract_details(I32 id, std::string symbol) {
    auto self = shared_from_this();
    if (opts_.mode == Mode::slow_details) co_await pause(seconds(opts_.delay));
    writer_.send(gp::contract_data(SERVER_VERSION, id, sim::company_record(symbol, 265598 + id)));
    if (opts_.mode == Mode::endless_details) co_await endless_details(id, symbol);
    writer_.send(gp::contract_data_end(id));
    if (opts_.mode == Mode::slow_details) note("connection %d: contract details id %d answered", number_, id);
  }

  // The simulator's book at --rate, paused while the hostile phase writes depth of its own, or a new request
  // replaces this one.
  asio::awaitable<void> light_depth(I32 id, int generation) {
    auto self = shared_from_this();
    sim::DepthBook book(id, depth_rows_, SERVER_VERSION);
    for (int pos = 0; pos < book.rows(); ++pos) {
      for (int side : {1, 0}) writer_.send(book.open(side, pos, market_, rng_));
    }
    std::uniform_int_distribution<int> percent(0, 99);
    const auto start = Clock::now();
    std::uint64_t sent = 0;
    for (std::uint64_t tick = 0; !closed_ && depth_id_ == id && depth_generation_ == generation; ++tick) {
      co_await pause(std::chrono::milliseconds(10));
      if (tick % 10 == 0) sim::drift(market_, percent(rng_));
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      const auto due = static_cast<std::uint64_t>(opts_.rate * elapsed);
      if (depth_phase_ || writer_.unsent() >= UNSENT_LIMIT) {
        sent = due;  // rows missed while held back are not owed
        continue;
      }
      for (; sent < due; ++sent) writer_.send(book.next(market_, rng_));
    }
  }

  void start_trades() {
    if (trades_running_) return;
    trades_running_ = true;
    asio::co_spawn(sock_.get_executor(), light_trades(), asio::detached);
  }

  // Two trades a second, as tick-by-tick trades and RT Volume, while the hostile phase sends no trades.
  asio::awaitable<void> light_trades() {
    auto self = shared_from_this();
    while (!closed_) {
      co_await pause(std::chrono::milliseconds(500));
      if (closed_ || trade_phase_ || writer_.unsent() >= UNSENT_LIMIT) continue;
      const sim::Trade t = sim::next_trade(market_, rng_);
      const auto wall = std::chrono::system_clock::now().time_since_epoch();
      if (trade_id_ >= 0) {
        writer_.send(gp::tick_by_tick_trade(trade_id_, 2,
                                            std::chrono::duration_cast<std::chrono::seconds>(wall).count(),
                                            t.price, t.size, 0, t.venue, ""));
      }
      if (volume_id_ >= 0) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
        writer_.send(gp::tick_string(volume_id_, 48,
                                     gp::rt_volume_text(t.price, t.size, ms, market_.total_volume, t.vwap)));
      }
    }
  }

  void start_phase() {
    if (phase_started_) return;
    phase_started_ = true;
    asio::co_spawn(sock_.get_executor(), phase(), asio::detached);
  }

  asio::awaitable<void> phase() {
    auto self = shared_from_this();
    co_await pause(seconds(opts_.quiet));
    if (closed_) co_return;
    say("hostile phase start");
    const auto start = Clock::now();
    std::uint64_t messages = 0, bytes = 0;
    const auto put = [&](const gp::FieldWriter& m) {
      const std::string frame = m.frame();
      writer_.send_raw(frame);
      ++messages;
      bytes += frame.size();
    };
    // Depth rows at the light book's best bid, so the whole phase is one displayed level.
    const double price = static_cast<double>(market_.mid_cents - 1) / 100.0;
    if (opts_.mode == Mode::big_trades) {
      trade_phase_ = true;
      const auto end = start + seconds(opts_.seconds.value_or(30));
      while (Clock::now() < end && trade_id_ >= 0 && !closed_) {
        const bool open = co_await room(end);
        if (!open) break;
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
        put(gp::tick_by_tick_trade(trade_id_, 2, secs, messages % 2 ? 100.01 : 99.99,
                                   static_cast<double>(100 + messages % 900), 0,
                                   numbered_text(messages, BIG_EXCHANGE), ""));
      }
      trade_phase_ = false;
    } else if (opts_.mode == Mode::new_positions) {
      depth_phase_ = true;
      while (messages < opts_.count && depth_id_ >= 0 && !closed_) {
        const bool open = co_await room(Clock::time_point::max());
        if (!open) break;
        for (int i = 0; i < 1000 && messages < opts_.count; ++i) {
          put(gp::market_depth_l2(SERVER_VERSION, depth_id_, static_cast<I32>(messages), "ARCA", 0, 1, price, 100));
        }
      }
      depth_phase_ = false;
    } else if (opts_.mode == Mode::big_makers) {
      depth_phase_ = true;
      const auto end = start + seconds(opts_.seconds.value_or(20));
      while (Clock::now() < end && depth_id_ >= 0 && !closed_) {
        const bool open = co_await room(end);
        if (!open) break;
        const bool fresh = opts_.new_positions || messages < static_cast<std::uint64_t>(depth_rows_);
        const auto pos = static_cast<I32>(opts_.new_positions ? messages : messages % depth_rows_);
        put(gp::market_depth_l2(SERVER_VERSION, depth_id_, pos, numbered_text(messages, BIG_MAKER), fresh ? 0 : 1, 1, price,
                                static_cast<double>(100 + messages % 900)));
      }
      depth_phase_ = false;
    } else if (opts_.mode == Mode::held_makers) {
      depth_phase_ = true;
      co_await held_makers(price, put);
      depth_phase_ = false;
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("hostile_gateway: hostile phase end: %" PRIu64 " messages, %.1f MiB in %.1f s\n", messages,
                static_cast<double>(bytes) / (1 << 20), took);
    std::fflush(stdout);
  }

  // Records with long names after the first, for --seconds (within the viewer's 10 s for the whole answer).
  asio::awaitable<void> endless_details(I32 id, const std::string& symbol) {
    say("hostile phase start");
    auto record = sim::company_record(symbol, 265598 + id);
    record.long_name = numbered_text(1, opts_.bytes.value_or(1u << 20));
    // One frame sent again and again: the gateway's own copying does not hold the rate back.
    const std::string frame = gp::contract_data(SERVER_VERSION, id, record).frame();
    const auto start = Clock::now();
    const auto end = start + seconds(opts_.seconds.value_or(8));
    std::uint64_t messages = 0, bytes = 0;
    while (Clock::now() < end && !closed_) {
      if (!co_await room(end)) break;
      writer_.send_raw(frame);
      ++messages;
      bytes += frame.size();
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("hostile_gateway: hostile phase end: %" PRIu64 " messages, %.1f MiB in %.1f s\n", messages,
                static_cast<double>(bytes) / (1 << 20), took);
    std::fflush(stdout);
  }

  // Rows with short makers, then long makers for the same positions: a book that bounds only rows at new
  // positions takes every long text.
  asio::awaitable<void> held_makers(double price, const std::function<void(const gp::FieldWriter&)>& put) {
    for (I32 pos = 0; pos < HELD_ROWS && depth_id_ >= 0 && !closed_; ++pos) {
      if (pos % 1000 == 0 && !co_await room(Clock::time_point::max())) co_return;
      const auto n = static_cast<std::uint64_t>(pos);
      put(gp::market_depth_l2(SERVER_VERSION, depth_id_, pos, numbered_text(n, 5), 0, 1, price, 100));
    }
    for (I32 pos = 0; pos < HELD_ROWS && depth_id_ >= 0 && !closed_; ++pos) {
      if (!co_await room(Clock::time_point::max())) co_return;
      const auto n = static_cast<std::uint64_t>(pos);
      put(gp::market_depth_l2(SERVER_VERSION, depth_id_, pos, numbered_text(n, HELD_MAKER), 1, 1, price,
                              static_cast<double>(200 + pos)));
    }
  }

  tcp::socket sock_;
  gp::FrameWriter writer_;
  const Options& opts_;
  const int number_;
  std::mt19937 rng_;
  bool closed_ = false;
  sim::Market market_ = sim::opening_market("");
  I32 depth_id_ = -1, trade_id_ = -1, volume_id_ = -1;
  int depth_rows_ = 10;
  int depth_generation_ = 0;
  int subscriptions_ = 0;
  bool trades_running_ = false;
  bool phase_started_ = false;
  bool trade_phase_ = false;  // the light trades hold off
  bool depth_phase_ = false;  // the light depth holds off
};

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  CLI::App app{"hostile_gateway: a gateway that misbehaves on purpose, for bench/hostile/run.sh"};
  const std::map<std::string, Mode> modes{{"big-trades", Mode::big_trades},
                                          {"new-positions", Mode::new_positions},
                                          {"big-makers", Mode::big_makers},
                                          {"slow-details", Mode::slow_details},
                                          {"slow-handshake", Mode::slow_handshake},
                                          {"held-makers", Mode::held_makers},
                                          {"deaf", Mode::deaf},
                                          {"big-version", Mode::big_version},
                                          {"big-time", Mode::big_time},
                                          {"endless-details", Mode::endless_details}};
  app.add_option("--port", opts.port, "TCP port on 127.0.0.1")->capture_default_str();
  app.add_option("--mode", opts.mode, "the misbehaviour")->required()->transform(CLI::CheckedTransformer(modes));
  app.add_option("--seconds", opts.seconds,
                 "length of the hostile phase (big-trades 30, big-makers 20, endless-details 8)");
  app.add_option("--quiet", opts.quiet, "seconds of light traffic before the hostile phase")->capture_default_str();
  app.add_option("--delay", opts.delay, "slow-details, slow-handshake: seconds before the answer")
      ->capture_default_str();
  app.add_option("--rate", opts.rate, "light depth rows per second")->capture_default_str();
  app.add_option("--count", opts.count, "new-positions: rows to insert")->capture_default_str();
  app.add_flag("--new-positions", opts.new_positions, "big-makers: ever new positions");
  app.add_option("--bytes", opts.bytes,
                 "big-version: length of the server version field, big-time: of the connection time (both 15 "
                 "MiB), endless-details: of each long name (1 MiB)");
  app.add_option("--prompt", opts.prompt, "slow-handshake: connections answered at once before the late ones")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  try {
    gp::listen_on_loopback(acceptor, opts.port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hostile_gateway: cannot listen on 127.0.0.1:%u: %s\n", opts.port, e.what());
    return 1;
  }
  std::printf("hostile_gateway: listening on 127.0.0.1:%u\n",
              static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  asio::signal_set stop(io, SIGINT, SIGTERM);
  stop.async_wait([&](boost::system::error_code, int) { io.stop(); });
  int connections = 0;
  asio::co_spawn(io,
                 gp::accept_each(acceptor,
                                 [&](tcp::socket sock) {
                                   auto s = std::make_shared<Session>(std::move(sock), opts, ++connections);
                                   asio::co_spawn(io, s->run(), asio::detached);
                                 }),
                 asio::detached);
  io.run();
  return 0;
}
