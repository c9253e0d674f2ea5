// sim_gateway: a simulated gateway on 127.0.0.1 for local trials, smoke tests and load benchmarks.
//
// Each client gets the handshake and set-up, contract details for any symbol, a live SMART depth book with
// several market makers around a drifting mid price, tick-by-tick trades and RT Volume ticks for the request
// ids it asked for. Symbols starting with "ERR" get error 200 for their contract-details request.
//
// Load mode (--flood-rate): for --flood-seconds after a depth subscription starts, rows go out at that rate;
// every --flood-every'th row is written at bid position 0 with the market maker "SEQ<n>", and
// "<n> <steady clock ns>" is appended to --latency-file, so a consumer can measure end-to-end lag.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio.hpp>

#include "ibkr/wire/message_ids.hpp"
#include "proto/client_requests.hpp"
#include "proto/handshake.hpp"
#include "proto/messages.hpp"
#include "proto/server.hpp"

namespace {

namespace asio = boost::asio;
namespace gp = vantrel::gateway_proto;
namespace msg = vantrel::ibkr::msg;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using I32 = std::int32_t;

struct Options {
  std::uint16_t port = 30401;
  double rate = 200;          // depth rows per second, per subscription
  double trades_per_sec = 2;  // per symbol
  int server_version = gp::DEFAULT_SERVER_VERSION;
  int threads = 2;
  unsigned seed = 0;      // 0: random
  double flood_rate = 0;  // rows per second during the flood; 0: no flood
  double flood_seconds = 10;
  std::uint64_t flood_every = 1000;
  std::string latency_file;
};

constexpr int kMaxRowsPerSide = 500;
constexpr std::size_t kOutboxLimit = 32u << 20;  // feeds pause while this much is unsent
const char* const kMakers[] = {"NSDQ", "ARCA",     "BATS", "EDGX", "IEX",   "MEMX",
                               "NYSE", "DRCTEDGE", "BYX",  "CHX",  "PEARL", "LTSE"};
constexpr int kMakerCount = sizeof(kMakers) / sizeof(kMakers[0]);

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// "seq send_time_ns" lines shared by every connection.
class LatencyLog {
 public:
  explicit LatencyLog(const std::string& path) {
    if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
  }
  ~LatencyLog() {
    if (file_) std::fclose(file_);
  }
  bool failed(const std::string& path) const { return !path.empty() && !file_; }
  // Sequence numbers are unique across connections, so one file serves several clients.
  std::uint64_t next_seq() { return ++seq_; }
  void record(std::uint64_t seq, std::int64_t ns) {
    if (!file_) return;
    std::lock_guard lock(mu_);
    std::fprintf(file_, "%" PRIu64 " %" PRId64 "\n", seq, ns);
  }
  void flush() {
    if (!file_) return;
    std::lock_guard lock(mu_);
    std::fflush(file_);
  }

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  std::atomic<std::uint64_t> seq_{0};
};

struct CompanyNames {
  const char* symbol;
  const char* long_name;
  const char* industry;
  const char* category;
};
const CompanyNames kCompanies[] = {
    {"AAPL", "APPLE INC", "Technology", "Computers"},
    {"MSFT", "MICROSOFT CORP", "Technology", "Software"},
    {"NVDA", "NVIDIA CORP", "Technology", "Semiconductors"},
    {"TSLA", "TESLA INC", "Consumer, Cyclical", "Auto Manufacturers"},
    {"AMZN", "AMAZON.COM INC", "Communications", "Internet"},
    {"SPY", "SPDR S&P 500 ETF TRUST", "Funds", "Equity Fund"},
};

gp::ContractDataRecord company_record(const std::string& symbol, I32 contract_id) {
  gp::ContractDataRecord r;
  r.symbol = symbol;
  r.local_symbol = symbol;
  r.contract_id = contract_id;
  r.long_name = symbol + " HOLDINGS INC";
  r.industry = "Industrial";
  r.category = "Miscellaneous Manufactur";
  r.subcategory = r.category;
  for (const auto& c : kCompanies) {
    if (symbol == c.symbol) {
      r.long_name = c.long_name;
      r.industry = c.industry;
      r.category = c.category;
      r.subcategory = c.category;
    }
  }
  return r;
}

// The market of one symbol within a connection: mid price in cents and the day's volume.
struct Market {
  std::int64_t mid_cents = 0;
  double total_volume = 0;
  double price_volume = 0;  // sum of price * size, for the VWAP
};

struct Subscription {
  I32 id = 0;
  I32 kind = 0;  // the request's message id
  std::string symbol;
  I32 rows = 0;
  bool active = true;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket sock, const Options& opts, LatencyLog& latency, unsigned seed)
      : sock_(std::move(sock)), wake_(sock_.get_executor()), opts_(opts), latency_(latency), rng_(seed) {}

  asio::awaitable<void> run() {
    auto self = shared_from_this();
    asio::co_spawn(sock_.get_executor(), writer(), asio::detached);
    try {
      co_await serve();
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::eof) {
        std::printf("sim_gateway: client disconnected\n");
        std::fflush(stdout);
      } else if (!closed_) {
        std::fprintf(stderr, "sim_gateway: connection ended: %s\n", e.what());
      }
    }
    close();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    for (auto& [id, sub] : subs_) sub->active = false;
    subs_.clear();
    boost::system::error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    wake_.cancel();
  }

 private:
  void send(const gp::RequestMessage& m) {
    if (closed_) return;
    outbox_ += m.frame();
    wake_.cancel();
  }

  asio::awaitable<void> writer() {
    auto self = shared_from_this();
    std::string sending;
    while (!closed_) {
      if (outbox_.empty()) {
        wake_.expires_at(Clock::time_point::max());
        boost::system::error_code ec;
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      sending.clear();
      sending.swap(outbox_);
      boost::system::error_code ec;
      co_await asio::async_write(sock_, asio::buffer(sending), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        close();
        co_return;
      }
    }
  }

  asio::awaitable<void> serve() {
    sv_ = opts_.server_version;
    // GCC 12: the handlers and the read are named, not temporaries in the co_await; see
    // common/workarounds.hpp.
    const std::function<void(std::string_view)> no_bytes;
    const std::function<bool(const gp::ClientFrame&)> take = [&](const gp::ClientFrame& f) {
      return on_frame(f);
    };
    auto reading = gp::read_client(sock_, no_bytes, take);
    const auto end = co_await std::move(reading);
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

  bool on_frame(const gp::ClientFrame& f) {
    if (f.index == 0) {
      send(gp::handshake_reply(sv_));
      return true;
    }
    if (f.index == 1) {
      auto start = gp::decode_start_api(f.fields);
      if (!start) {
        std::fprintf(stderr, "sim_gateway: expected start-API: %s\n", start.error().display().c_str());
        return false;
      }
      std::printf("sim_gateway: client %d connected (server version %d)\n", start->client_id, sv_);
      std::fflush(stdout);
      for (const auto& m : gp::setup_messages()) send(m);
      send(gp::error_message(sv_, -1, 2104, "Market data farm connection is OK:usfarm"));
      send(gp::error_message(sv_, -1, 2106, "HMDS data farm connection is OK:ushmds"));
      send(gp::error_message(sv_, -1, 2158, "Sec-def data farm connection is OK:secdefnj"));
      return true;
    }
    handle_request(f.fields);
    return true;
  }

  Market& market(const std::string& symbol) {
    auto [it, fresh] = markets_.try_emplace(symbol);
    if (fresh) {
      // A plausible price from the symbol's letters, so every symbol looks different but stable.
      std::uint64_t h = 1469598103934665603ULL;
      for (char c : symbol) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
      it->second.mid_cents = 2000 + static_cast<std::int64_t>(h % 48000);
      it->second.total_volume = 1'000'000 + static_cast<double>(h % 5'000'000);
      it->second.price_volume = it->second.total_volume * static_cast<double>(it->second.mid_cents) / 100.0;
    }
    return it->second;
  }

  void handle_request(const std::vector<std::string>& fields) {
    auto req = gp::decode_client_request(fields, sv_);
    if (!req) {
      std::fprintf(stderr, "sim_gateway: ignored request %s: %s\n", fields.empty() ? "?" : fields[0].c_str(),
                   req.error().display().c_str());
      return;
    }
    switch (req->message_id) {
      case msg::REQ_CONTRACT_DATA:
        if (req->symbol.rfind("ERR", 0) == 0) {
          send(gp::error_message(sv_, req->request_id, 200,
                                 "No security definition has been found for the request"));
        } else {
          send(
              gp::contract_data(sv_, req->request_id, company_record(req->symbol, 265598 + req->request_id)));
          send(gp::contract_data_end(req->request_id));
        }
        break;
      case msg::REQ_MKT_DEPTH: {
        auto sub = subscribe(*req);
        asio::co_spawn(sock_.get_executor(), depth_feed(sub), asio::detached);
        break;
      }
      case msg::REQ_TICK_BY_TICK_DATA:
        subscribe(*req);
        start_trades();
        break;
      case msg::REQ_MKT_DATA:
        subscribe(*req);
        start_trades();
        break;
      case msg::CANCEL_MKT_DEPTH:
      case msg::CANCEL_TICK_BY_TICK_DATA:
      case msg::CANCEL_MKT_DATA:
        if (auto it = subs_.find(req->request_id); it != subs_.end()) {
          it->second->active = false;
          subs_.erase(it);
        }
        break;
      default:
        break;
    }
  }

  std::shared_ptr<Subscription> subscribe(const gp::ClientRequest& req) {
    auto sub = std::make_shared<Subscription>();
    sub->id = req.request_id;
    sub->kind = req.message_id;
    sub->symbol = req.symbol;
    sub->rows = req.rows;
    if (auto it = subs_.find(req.request_id); it != subs_.end()) it->second->active = false;
    subs_[req.request_id] = sub;
    return sub;
  }

  // One side's rows; positions sharing a price level get different market makers.
  struct Row {
    bool present = false;
    double size = 0;
  };

  asio::awaitable<void> depth_feed(std::shared_ptr<Subscription> sub) {
    auto self = shared_from_this();
    const int n = std::clamp(sub->rows, 0, kMaxRowsPerSide);
    if (n == 0) co_return;
    // With more than 50 rows several makers share a level, keeping about 50 levels per side.
    const int share = std::max(1, n / 50);
    std::vector<Row> book[2] = {std::vector<Row>(static_cast<std::size_t>(n)),
                                std::vector<Row>(static_cast<std::size_t>(n))};
    std::uniform_int_distribution<int> lots(1, 50), pick(0, n - 1), percent(0, 99);
    std::uint64_t counter = 0;
    int sweep[2] = {0, 0};

    auto row_message = [&](int side, int pos, I32 op, const std::string* maker) {
      const Market& mk = market(sub->symbol);
      const int level = pos / share;
      // Gateway side codes: 1 bid, 0 ask.
      const std::int64_t cents = side == 1 ? mk.mid_cents - 1 - level : mk.mid_cents + 1 + level;
      const std::string mm = maker ? *maker : kMakers[(pos + side * 5) % kMakerCount];
      return gp::market_depth_l2(sv_, sub->id, pos, mm, op, side, static_cast<double>(cents) / 100.0,
                                 book[side][static_cast<std::size_t>(pos)].size);
    };
    auto emit = [&](bool tagged) {
      if (tagged) {
        // The measured row: always an update of the best bid's first row.
        const std::uint64_t seq = latency_.next_seq();
        const std::string mm = "SEQ" + std::to_string(seq);
        auto& r = book[1][0];
        const I32 op = r.present ? 1 : 0;
        r.present = true;
        r.size = 100.0 * lots(rng_);
        send(row_message(1, 0, op, &mm));
        latency_.record(seq, now_ns());
        return;
      }
      const int side = static_cast<int>(counter++ & 1);
      const int pos = percent(rng_) < 70 ? sweep[side]++ % n : pick(rng_);
      auto& r = book[side][static_cast<std::size_t>(pos)];
      I32 op = 1;
      if (!r.present) {
        op = 0;
        r.present = true;
      } else if (pos == n - 1 && n > 1 && percent(rng_) < 20) {
        op = 2;
        r.present = false;
      }
      if (op != 2) r.size = 100.0 * lots(rng_);
      send(row_message(side, pos, op, nullptr));
    };

    // The opening book arrives at once, as a snapshot would.
    for (int pos = 0; pos < n; ++pos) {
      for (int side : {1, 0}) {
        auto& r = book[side][static_cast<std::size_t>(pos)];
        r.present = true;
        r.size = 100.0 * lots(rng_);
        send(row_message(side, pos, 0, nullptr));
      }
    }

    asio::steady_timer timer(sock_.get_executor());
    const bool flood = opts_.flood_rate > 0;
    auto phase_start = Clock::now();
    const auto flood_end = phase_start + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(flood ? opts_.flood_seconds : 0));
    bool flooding = flood;
    std::uint64_t phase_sent = 0, flood_rows = 0;
    auto last_drift = phase_start;
    while (sub->active && !closed_) {
      const auto now = Clock::now();
      if (flooding && now >= flood_end) {
        flooding = false;
        latency_.flush();
        std::printf("sim_gateway: flood done for request %d: %" PRIu64 " rows\n", sub->id, flood_rows);
        std::fflush(stdout);
        phase_start = now;
        phase_sent = 0;
      }
      if (now - last_drift >= std::chrono::milliseconds(100)) {
        last_drift = now;
        const int move = percent(rng_);
        Market& mk = market(sub->symbol);
        if (move < 15)
          mk.mid_cents += 1;
        else if (move < 30 && mk.mid_cents > 1000)
          mk.mid_cents -= 1;
      }
      const double rate = flooding ? opts_.flood_rate : opts_.rate;
      const double elapsed = std::chrono::duration<double>(now - phase_start).count();
      auto due = static_cast<std::uint64_t>(rate * elapsed);
      std::uint64_t batch = due > phase_sent ? std::min<std::uint64_t>(due - phase_sent, 20000) : 0;
      // A slow reader holds the rows back rather than growing the queue without bound; they stay due.
      if (outbox_.size() > kOutboxLimit) batch = 0;
      for (std::uint64_t i = 0; i < batch; ++i) {
        const bool tagged = flooding && opts_.flood_every > 0 && (flood_rows + 1) % opts_.flood_every == 0;
        emit(tagged);
        ++phase_sent;
        if (flooding) ++flood_rows;
      }
      timer.expires_after(flooding ? std::chrono::milliseconds(1) : std::chrono::milliseconds(10));
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  void start_trades() {
    if (trades_running_) return;
    trades_running_ = true;
    asio::co_spawn(sock_.get_executor(), trade_feed(), asio::detached);
  }

  asio::awaitable<void> trade_feed() {
    auto self = shared_from_this();
    if (opts_.trades_per_sec <= 0) co_return;
    asio::steady_timer timer(sock_.get_executor());
    std::exponential_distribution<double> gap(opts_.trades_per_sec);
    std::uniform_int_distribution<int> lots(1, 20), percent(0, 99);
    static const char* const venues[] = {"NASDAQ", "ARCA", "BATS", "EDGX", "IEX", "NYSE", "DARK"};
    while (!closed_) {
      timer.expires_after(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(std::min(gap(rng_), 5.0))));
      boost::system::error_code ec;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (closed_) break;
      // One trade per symbol that has trade or volume subscribers.
      std::map<std::string, std::vector<std::shared_ptr<Subscription>>> by_symbol;
      for (auto& [id, sub] : subs_) {
        if (sub->kind == msg::REQ_TICK_BY_TICK_DATA || sub->kind == msg::REQ_MKT_DATA) {
          by_symbol[sub->symbol].push_back(sub);
        }
      }
      const auto wall = std::chrono::system_clock::now().time_since_epoch();
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wall).count();
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall).count();
      for (auto& [symbol, subs] : by_symbol) {
        Market& mk = market(symbol);
        const bool at_ask = percent(rng_) < 50;
        const double price = static_cast<double>(mk.mid_cents + (at_ask ? 1 : -1)) / 100.0;
        const double size = 100.0 * lots(rng_) + (percent(rng_) < 10 ? percent(rng_) : 0);  // some odd lots
        mk.total_volume += size;
        mk.price_volume += price * size;
        const double vwap = std::round(mk.price_volume / mk.total_volume * 10000.0) / 10000.0;
        const char* venue = venues[percent(rng_) % 7];
        for (auto& sub : subs) {
          if (sub->kind == msg::REQ_TICK_BY_TICK_DATA) {
            send(gp::tick_by_tick_trade(sub->id, 2, secs, price, size, 0, venue, ""));
          } else if (sub->kind == msg::REQ_MKT_DATA) {
            send(gp::tick_price(sub->id, 4, price, size));
            send(gp::tick_size(sub->id, 5, size));
            if (sub->symbol == symbol) {
              send(gp::tick_string(sub->id, 45, std::to_string(secs)));
              send(gp::tick_string(sub->id, 48, gp::rt_volume_text(price, size, ms, mk.total_volume, vwap)));
            }
          }
        }
      }
    }
  }

  tcp::socket sock_;
  asio::steady_timer wake_;
  const Options& opts_;
  LatencyLog& latency_;
  std::mt19937 rng_;
  int sv_ = 0;
  bool closed_ = false;
  bool trades_running_ = false;
  std::string outbox_;
  std::map<I32, std::shared_ptr<Subscription>> subs_;
  std::map<std::string, Market> markets_;
};

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const Options& opts, LatencyLog& latency) {
  std::random_device rd;
  unsigned next_seed = opts.seed ? opts.seed : rd();
  co_await gp::accept_each(acceptor, [&](tcp::socket sock) {
    auto ex = sock.get_executor();
    auto session = std::make_shared<Session>(std::move(sock), opts, latency, next_seed++);
    asio::co_spawn(ex, session->run(), asio::detached);
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  CLI::App app{"Simulated gateway on 127.0.0.1 for local trials, smoke tests and load benchmarks"};
  app.add_option("--port", opts.port, "TCP port on 127.0.0.1 (0 picks a free one)")->capture_default_str();
  app.add_option("--rate", opts.rate, "depth rows per second per subscription")->capture_default_str();
  app.add_option("--trades-per-sec", opts.trades_per_sec, "trades per second per symbol")
      ->capture_default_str();
  app.add_option("--server-version", opts.server_version, "server version announced in the handshake")
      ->capture_default_str();
  app.add_option("--threads", opts.threads, "I/O threads")->capture_default_str()->check(CLI::Range(1, 64));
  app.add_option("--seed", opts.seed, "random seed (0: random)")->capture_default_str();
  app.add_option("--flood-rate", opts.flood_rate,
                 "load mode: depth rows per second right after each depth subscription (0: off)")
      ->capture_default_str();
  app.add_option("--flood-seconds", opts.flood_seconds, "load mode: how long the flood lasts")
      ->capture_default_str();
  app.add_option("--flood-every", opts.flood_every,
                 "load mode: every Nth row is tagged SEQ<n> at bid position 0 and its send time recorded")
      ->capture_default_str();
  app.add_option("--latency-file", opts.latency_file,
                 "load mode: file receiving \"<n> <send time, steady clock ns>\" per tagged row");
  CLI11_PARSE(app, argc, argv);

  LatencyLog latency(opts.latency_file);
  if (latency.failed(opts.latency_file)) {
    std::fprintf(stderr, "sim_gateway: cannot open %s\n", opts.latency_file.c_str());
    return 1;
  }

  asio::io_context ioc(opts.threads);
  tcp::acceptor acceptor(ioc);
  try {
    gp::listen_on_loopback(acceptor, opts.port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sim_gateway: cannot listen on 127.0.0.1:%u: %s\n", opts.port, e.what());
    return 1;
  }
  std::printf("sim_gateway: listening on 127.0.0.1:%u (server version %d)\n",
              acceptor.local_endpoint().port(), opts.server_version);
  std::fflush(stdout);

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (ec) return;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    ioc.stop();
  });
  asio::co_spawn(ioc, accept_loop(acceptor, opts, latency), asio::detached);

  std::vector<std::thread> pool;
  for (int i = 1; i < opts.threads; ++i) pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  latency.flush();
  std::printf("sim_gateway: stopped\n");
  return 0;
}
