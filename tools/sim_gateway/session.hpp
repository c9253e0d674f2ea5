#pragma once
// One client's connection to the simulator: the handshake and set-up, then its requests, answered with
// contract details and with depth, trade and RT Volume feeds for the request ids it asked for.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "latency_log.hpp"
#include "market.hpp"
#include "options.hpp"
#include "proto/client_requests.hpp"
#include "proto/frame_writer.hpp"
#include "proto/handshake.hpp"

namespace vantrel::sim {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(boost::asio::ip::tcp::socket sock, const Options& opts, LatencyLog& latency, unsigned seed);

  // Serves the client until it or the connection ends.
  boost::asio::awaitable<void> run();
  void close();

 private:
  struct Subscription {
    std::int32_t id = 0;
    std::int32_t kind = 0;  // the request's message id
    std::string symbol;
    std::int32_t rows = 0;
    bool active = true;
  };

  boost::asio::awaitable<void> write_all();
  boost::asio::awaitable<void> serve();
  bool on_frame(const gateway_proto::ClientFrame& f);
  void handle_request(const std::vector<std::string>& fields);
  std::shared_ptr<Subscription> subscribe(const gateway_proto::ClientRequest& req);
  Market& market(const std::string& symbol);
  boost::asio::awaitable<void> depth_feed(std::shared_ptr<Subscription> sub);
  void start_trades();
  boost::asio::awaitable<void> trade_feed();

  boost::asio::ip::tcp::socket sock_;
  gateway_proto::FrameWriter writer_;
  const Options& opts_;
  LatencyLog& latency_;
  std::mt19937 rng_;
  int sv_ = 0;
  bool closed_ = false;
  bool trades_running_ = false;
  std::map<std::int32_t, std::shared_ptr<Subscription>> subs_;
  std::map<std::string, Market> markets_;
};

}  // namespace vantrel::sim
