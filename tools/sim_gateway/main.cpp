// sim_gateway: a simulated gateway on 127.0.0.1 for local trials, smoke tests and load benchmarks.
//
// Each client gets the handshake and set-up, contract details for any symbol, a live SMART depth book with
// several market makers around a drifting mid price, tick-by-tick trades and RT Volume ticks for the request
// ids it asked for. Symbols starting with "ERR" get error 200 for their contract-details request.
//
// Load mode (--flood-rate): for --flood-seconds after a depth subscription starts, rows go out at that rate;
// every --flood-every'th row is written at bid position 0 with the market maker "SEQ<n>", and
// "<n> <steady clock ns>" is appended to --latency-file, so a consumer can measure end-to-end lag.
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "latency_log.hpp"
#include "options.hpp"
#include "proto/server.hpp"
#include "session.hpp"

namespace {

namespace asio = boost::asio;
namespace gp = vantrel::gateway_proto;
using vantrel::sim::LatencyLog;
using vantrel::sim::Options;
using tcp = asio::ip::tcp;

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, const Options& opts, LatencyLog& latency) {
  std::random_device rd;
  unsigned next_seed = opts.seed ? opts.seed : rd();
  co_await gp::accept_each(acceptor, [&](tcp::socket sock) {
    auto ex = sock.get_executor();
    auto session = std::make_shared<vantrel::sim::Session>(std::move(sock), opts, latency, next_seed++);
    asio::co_spawn(ex, session->run(), asio::detached);
  });
}

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  CLI::App app{"Simulated gateway on 127.0.0.1 for local trials, smoke tests and load benchmarks"};
  vantrel::sim::add_options(app, opts);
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
