/*
 * Registers each Options field as a long option bound to it, so parsing writes straight into the
 * struct and fields not given keep their defaults, which the help shows.
 */
#include "options.hpp"

namespace vantrel::sim {

void add_options(CLI::App& app, Options& opts) {
  app.add_option("--port", opts.port, "TCP port on 127.0.0.1 (0 picks a free one)")->capture_default_str();
  app.add_option("--rate", opts.rate, "depth rows per second per subscription")->capture_default_str();
  app.add_option("--trades-per-sec", opts.trades_per_sec, "trades per second per symbol")
      ->capture_default_str();
  app.add_option("--server-version", opts.server_version, "server version announced in the handshake")
      ->capture_default_str();
  // Checked to 1..64 at parse time; main sizes the I/O context with this count and starts one
  // fewer extra threads.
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
  // No default is shown: it is empty, and LatencyLog records nothing for an empty path.
  app.add_option("--latency-file", opts.latency_file,
                 "load mode: file receiving \"<n> <send time, steady clock ns>\" per tagged row");
}

}  // namespace vantrel::sim
