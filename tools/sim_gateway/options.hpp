#pragma once
// The simulator's command line.
#include <cstdint>
#include <string>

#include <CLI/CLI.hpp>

#include "common/args.hpp"
#include "proto/messages.hpp"

namespace vantrel::sim {

struct Options {
  std::uint16_t port = DEFAULT_PORT;  // the viewer's default, so neither needs a --port
  double rate = 200;                  // depth rows per second, per subscription
  double trades_per_sec = 2;          // per symbol
  int server_version = gateway_proto::DEFAULT_SERVER_VERSION;
  int threads = 2;
  unsigned seed = 0;      // 0: random
  double flood_rate = 0;  // rows per second during the flood; 0: no flood
  double flood_seconds = 10;
  std::uint64_t flood_every = 1000;
  std::string latency_file;
};

// Adds every option, with its default shown in the help, to app.
void add_options(CLI::App& app, Options& opts);

}  // namespace vantrel::sim
