/*
 * Serves one simulated gateway connection. run() starts the writer coroutine and awaits serve(),
 * which reads frames through read_client and passes each to on_frame. Frame 0 gets the handshake
 * reply, frame 1 the start-API set-up, and later frames go to handle_request. Requests register
 * Subscriptions in subs_ by request id: each depth subscription gets its own depth_feed coroutine,
 * while all tick subscriptions share one trade_feed. The coroutines hold shared_from_this(), send
 * through the one writer_, draw from the one rng_, share per-symbol Market state in markets_, and
 * stop once closed_ is set or their subscription goes inactive.
 */
#include "session.hpp"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "depth_book.hpp"
#include "depth_pace.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "proto/messages.hpp"
#include "proto/server.hpp"

namespace vantrel::sim {

namespace asio = boost::asio;
namespace gp = gateway_proto;
namespace msg = ibkr::msg;
using Clock = std::chrono::steady_clock;
using I32 = std::int32_t;

namespace {
// 32u << 20 is 33,554,432 bytes, that is 32 MiB of queued output.
constexpr std::size_t OUTBOX_LIMIT = 32u << 20;  // feeds pause while this much is unsent
}  // namespace

// writer_ is bound to sock_. This works because sock_ is declared first and so is moved in before
// writer_ is built.
Session::Session(asio::ip::tcp::socket sock, const Options& opts, LatencyLog& latency, unsigned seed)
    : sock_(std::move(sock)), writer_(sock_), opts_(opts), latency_(latency), rng_(seed) {}

asio::awaitable<void> Session::run() {
  // Keeps the session alive for as long as this coroutine runs.
  auto self = shared_from_this();
  asio::co_spawn(sock_.get_executor(), write_all(), asio::detached);
  try {
    co_await serve();
  } catch (const boost::system::system_error& e) {
    // serve() throws read errors, so a client closing the connection arrives here as eof. Other
    // errors are reported only if the session was not already closed.
    if (e.code() == asio::error::eof) {
      std::printf("sim_gateway: client disconnected\n");
      std::fflush(stdout);
    } else if (!closed_) {
      std::fprintf(stderr, "sim_gateway: connection ended: %s\n", e.what());
    }
  }
  // Runs on every exit path, ending the feeds and the writer.
  close();
}

void Session::close() {
  // Repeat calls do nothing. Marking each subscription inactive lets its depth feed, which still
  // holds the shared pointer, leave its loop at the next check.
  if (closed_) return;
  closed_ = true;
  for (auto& [id, sub] : subs_) sub->active = false;
  subs_.clear();
  writer_.close();
}

asio::awaitable<void> Session::write_all() {
  auto self = shared_from_this();
  auto writing = writer_.run();
  // When the writer's run yields true, the whole session is closed.
  if (co_await std::move(writing)) close();
}

asio::awaitable<void> Session::serve() {
  sv_ = opts_.server_version;
  // GCC 12: the handlers, closures, are named rather than written into the co_await; see
  // common/workarounds.hpp.
  const std::function<void(std::string_view)> no_bytes;
  const std::function<bool(const gp::ClientFrame&)> take = [&](const gp::ClientFrame& f) {
    return on_frame(f);
  };
  auto reading = gp::read_client(sock_, no_bytes, take);
  const auto end = co_await std::move(reading);
  // Protocol errors are only logged and serve returns normally, as it does after a handler stop. A
  // read error is thrown for run() to report.
  if (end.protocol) {
    if (end.in_handshake) {
      std::fprintf(stderr, "sim_gateway: bad handshake: %s\n", end.protocol->display().c_str());
    } else {
      std::fprintf(stderr, "sim_gateway: %s\n", end.protocol->display().c_str());
    }
  } else if (end.io) {
    throw boost::system::system_error(end.io);
  }
}

bool Session::on_frame(const gp::ClientFrame& f) {
  if (f.index == 0) {
    // Replies with the configured server version, whatever range the client sent.
    writer_.send(gp::handshake_reply(sv_));
    return true;
  }
  if (f.index == 1) {
    auto start = gp::decode_start_api(f.fields);
    if (!start) {
      std::fprintf(stderr, "sim_gateway: expected start-API: %s\n", start.error().display().c_str());
      // Returning false stops read_client, which ends the connection.
      return false;
    }
    std::printf("sim_gateway: client %d connected (server version %d)\n", start->client_id, sv_);
    std::fflush(stdout);
    for (const auto& m : gp::setup_messages()) writer_.send(m);
    // These status messages follow the set-up messages, so the client gets its next valid id
    // first.
    writer_.send(gp::error_message(sv_, -1, 2104, "Market data farm connection is OK:usfarm"));
    writer_.send(gp::error_message(sv_, -1, 2106, "HMDS data farm connection is OK:ushmds"));
    writer_.send(gp::error_message(sv_, -1, 2158, "Sec-def data farm connection is OK:secdefnj"));
    return true;
  }
  handle_request(f.fields);
  return true;
}

Market& Session::market(const std::string& symbol) {
  // try_emplace default-constructs only on first use, and that fresh entry is replaced with
  // opening_market. Every later call returns the same Market, so the depth and trade feeds for a
  // symbol share its state.
  auto [it, fresh] = markets_.try_emplace(symbol);
  if (fresh) it->second = opening_market(symbol);
  return it->second;
}

void Session::handle_request(const std::vector<std::string>& fields) {
  auto req = gp::decode_client_request(fields, sv_);
  // An undecodable request is logged and skipped, and the connection carries on.
  if (!req) {
    std::fprintf(stderr, "sim_gateway: ignored request %s: %s\n", fields.empty() ? "?" : fields[0].c_str(),
                 req.error().display().c_str());
    return;
  }
  switch (req->message_id) {
    case msg::REQ_CONTRACT_DATA:
      // rfind at position 0 is a prefix test: symbols starting with "ERR" get error 200 instead of
      // details.
      if (req->symbol.rfind("ERR", 0) == 0) {
        writer_.send(gp::error_message(sv_, req->request_id, 200,
                                       "No security definition has been found for the request"));
      } else {
        writer_.send(
            gp::contract_data(sv_, req->request_id, company_record(req->symbol, 265598 + req->request_id)));
        writer_.send(gp::contract_data_end(req->request_id));
      }
      break;
    case msg::REQ_MKT_DEPTH: {
      auto sub = subscribe(*req);
      asio::co_spawn(sock_.get_executor(), depth_feed(sub), asio::detached);
      break;
    }
    case msg::REQ_TICK_BY_TICK_DATA:
    case msg::REQ_MKT_DATA:
      subscribe(*req);
      start_trades();
      break;
    case msg::CANCEL_MKT_DEPTH:
    case msg::CANCEL_TICK_BY_TICK_DATA:
    case msg::CANCEL_MKT_DATA:
      // Unknown ids are ignored. Clearing active stops a depth feed at its next loop check.
      if (auto it = subs_.find(req->request_id); it != subs_.end()) {
        it->second->active = false;
        subs_.erase(it);
      }
      break;
    default:
      break;
  }
}

std::shared_ptr<Session::Subscription> Session::subscribe(const gp::ClientRequest& req) {
  auto sub = std::make_shared<Subscription>();
  sub->id = req.request_id;
  sub->kind = req.message_id;
  sub->symbol = req.symbol;
  sub->rows = req.rows;
  // A repeated request id replaces the old subscription. Marking the old one inactive stops its
  // depth feed.
  if (auto it = subs_.find(req.request_id); it != subs_.end()) it->second->active = false;
  subs_[req.request_id] = sub;
  return sub;
}

asio::awaitable<void> Session::depth_feed(std::shared_ptr<Subscription> sub) {
  auto self = shared_from_this();
  DepthBook book(sub->id, sub->rows, sv_);
  // A book with no rows sends nothing and starts no loop.
  if (book.rows() == 0) co_return;
  Market& mk = market(sub->symbol);

  // The opening book arrives at once, as a snapshot would.
  for (int pos = 0; pos < book.rows(); ++pos) {
    for (int side : {1, 0}) writer_.send(book.open(side, pos, mk, rng_));
  }

  std::uniform_int_distribution<int> percent(0, 99);
  asio::steady_timer timer(sock_.get_executor());
  const auto start = Clock::now();
  DepthPace pace(opts_, start);
  auto last_drift = start;
  while (sub->active && !closed_) {
    const auto now = Clock::now();
    if (pace.flood_over(now)) {
      latency_.flush();
      std::printf("sim_gateway: flood done for request %d: %" PRIu64 " rows\n", sub->id, pace.flood_rows());
      std::fflush(stdout);
    }
    // Market drift runs at most once per 100 ms, whatever the pace period.
    if (now - last_drift >= std::chrono::milliseconds(100)) {
      last_drift = now;
      drift(mk, percent(rng_));
    }
    // A slow reader holds the rows back rather than growing the queue without bound; they stay due.
    const std::uint64_t batch = writer_.unsent() > OUTBOX_LIMIT ? 0 : pace.due(now);
    for (std::uint64_t i = 0; i < batch; ++i) {
      // false means a plain row. true makes this the measured row, tagged with the next sequence
      // number, and its timestamp is recorded just after the send call.
      if (!pace.take_row()) {
        writer_.send(book.next(mk, rng_));
        continue;
      }
      // The measured row: always an update of the best bid's first row.
      const std::uint64_t seq = latency_.next_seq();
      writer_.send(book.tagged(mk, rng_, "SEQ" + std::to_string(seq)));
      latency_.record(seq, steady_now_ns());
    }
    timer.expires_after(pace.period());
    boost::system::error_code ec;
    // Timer errors are ignored; the loop condition decides whether to go on.
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

void Session::start_trades() {
  // Only one trade feed runs per session, however many tick subscriptions there are.
  if (trades_running_) return;
  trades_running_ = true;
  asio::co_spawn(sock_.get_executor(), trade_feed(), asio::detached);
}

asio::awaitable<void> Session::trade_feed() {
  auto self = shared_from_this();
  // A rate of zero or less sends no trades. trades_running_ stays true, so no later request starts
  // a feed.
  if (opts_.trades_per_sec <= 0) co_return;
  asio::steady_timer timer(sock_.get_executor());
  // Gaps are exponential with a mean of 1/trades_per_sec seconds and are capped at 5 s; at 4
  // trades per second, the mean gap is 0.25 s.
  std::exponential_distribution<double> gap(opts_.trades_per_sec);
  while (!closed_) {
    timer.expires_after(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(gap(rng_), 5.0))));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The session may have closed during the wait.
    if (closed_) break;
    // One trade per symbol that has trade or volume subscribers.
    std::map<std::string, std::vector<std::shared_ptr<Subscription>>> by_symbol;
    // Subscribers are regrouped on every trade, so subscriptions added or cancelled since the last
    // one are picked up.
    for (auto& [id, sub] : subs_) {
      if (sub->kind == msg::REQ_TICK_BY_TICK_DATA || sub->kind == msg::REQ_MKT_DATA) {
        by_symbol[sub->symbol].push_back(sub);
      }
    }
    // Both times come from the system clock, not the steady clock: whole seconds for tick-by-tick
    // and milliseconds for the RT Volume text.
    const auto wall = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wall).count();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
    for (auto& [symbol, subs] : by_symbol) {
      Market& mk = market(symbol);
      // One trade per symbol goes to every subscriber of that symbol, so they all see the same
      // price and size.
      const Trade t = next_trade(mk, rng_);
      for (auto& sub : subs) {
        if (sub->kind == msg::REQ_TICK_BY_TICK_DATA) {
          writer_.send(gp::tick_by_tick_trade(sub->id, 2, secs, t.price, t.size, 0, t.venue, ""));
        } else if (sub->kind == msg::REQ_MKT_DATA) {
          // Market-data subscribers get a price tick and a size tick, then string ticks carrying
          // the time in seconds and the RT Volume text.
          writer_.send(gp::tick_price(sub->id, 4, t.price, t.size));
          writer_.send(gp::tick_size(sub->id, 5, t.size));
          if (sub->symbol == symbol) {
            writer_.send(gp::tick_string(sub->id, 45, std::to_string(secs)));
            writer_.send(gp::tick_string(sub->id, 48,
                                         gp::rt_volume_text(t.price, t.size, ms, mk.total_volume, t.vwap)));
          }
        }
      }
    }
  }
}

}  // namespace vantrel::sim
