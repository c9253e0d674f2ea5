#include "ibkr/connection.hpp"

#include <array>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include "common/log.hpp"
#include "ibkr/client_state.hpp"
#include "ibkr/name_lookup.hpp"
#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/frame_reader.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/request.hpp"
#include "ibkr/wire/routing.hpp"

namespace vantrel::ibkr {
namespace {

std::vector<std::string_view> split_at_blanks(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto blank = text.find(' ', start);
    if (blank == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, blank - start));
    start = blank + 1;
  }
}

bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// "yyyymmdd"; the reason when unusable.
std::optional<std::string> date_problem(std::string_view d) {
  if (d.size() != 8 || !all_digits(d)) return "date is not yyyymmdd";
  const int y = number(d.substr(0, 4));
  const int m = number(d.substr(4, 2));
  const int day = number(d.substr(6, 2));
  static constexpr std::array<int, 12> days = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return "month out of range";
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  const int limit = (m == 2 && !leap) ? 28 : days[static_cast<std::size_t>(m - 1)];
  if (day < 1 || day > limit) return "day out of range";
  return std::nullopt;
}

// "hh:mm:ss"; the reason when unusable.
std::optional<std::string> time_problem(std::string_view t) {
  if (t.size() != 8 || t[2] != ':' || t[5] != ':' || !all_digits(t.substr(0, 2)) ||
      !all_digits(t.substr(3, 2)) || !all_digits(t.substr(6, 2))) {
    return "time is not hh:mm:ss";
  }
  if (number(t.substr(0, 2)) > 23 || number(t.substr(3, 2)) > 59 || number(t.substr(6, 2)) > 60) {
    return "time out of range";
  }
  return std::nullopt;
}

// The zones gateways announce in practice. Nothing uses the zone; an unknown one is only reported.
constexpr std::array<std::string_view, 26> KNOWN_ZONES = {"UTC",
                                                          "GMT",
                                                          "EST",
                                                          "EDT",
                                                          "CST",
                                                          "CDT",
                                                          "MST",
                                                          "MDT",
                                                          "PST",
                                                          "PDT",
                                                          "HKT",
                                                          "JST",
                                                          "CET",
                                                          "CEST",
                                                          "BST",
                                                          "US/Eastern",
                                                          "US/Central",
                                                          "US/Mountain",
                                                          "US/Pacific",
                                                          "America/New_York",
                                                          "America/Chicago",
                                                          "America/Los_Angeles",
                                                          "Europe/London",
                                                          "Europe/Zurich",
                                                          "Asia/Hong_Kong",
                                                          "Etc/UTC"};

std::string message_kind_name(const ResponseMessage& m) {
  const auto id = m.message_id();
  if (!id) return m.size() == 0 ? std::string("Empty") : fmt::format("Unknown({})", m.field(0));
  switch (*id) {
    case msg::TICK_PRICE:
      return "TickPrice";
    case msg::TICK_SIZE:
      return "TickSize";
    case msg::CONTRACT_DATA:
      return "ContractData";
    case msg::MARKET_DEPTH:
      return "MarketDepth";
    case msg::MARKET_DEPTH_L2:
      return "MarketDepthL2";
    case msg::TICK_OPTION_COMPUTATION:
      return "TickOptionComputation";
    case msg::TICK_GENERIC:
      return "TickGeneric";
    case msg::TICK_STRING:
      return "TickString";
    case msg::TICK_EFP:
      return "TickEFP";
    case msg::CONTRACT_DATA_END:
      return "ContractDataEnd";
    case msg::TICK_SNAPSHOT_END:
      return "TickSnapshotEnd";
    case msg::TICK_REQ_PARAMS:
      return "TickReqParams";
    case msg::TICK_BY_TICK:
      return "TickByTick";
    default:
      return fmt::format("Unknown({})", *id);
  }
}

bool is_setup_notice(int code) {
  return is_notice_code(code) || code == 1100 || code == 1101 || code == 1102 || code == 1300;
}

}  // namespace

std::vector<LogLine> check_connection_time(std::string_view text) {
  std::vector<LogLine> lines;
  const auto pieces = split_at_blanks(text);
  if (pieces.size() < 3) {
    lines.push_back({spdlog::level::err, fmt::format("Invalid connection time format: {}", text)});
    return lines;
  }
  const auto zone_start = pieces[0].size() + 1 + pieces[1].size() + 1;
  const std::string_view zone = text.substr(zone_start);
  auto problem = date_problem(pieces[0]);
  if (!problem) problem = time_problem(pieces[1]);
  if (problem) {
    lines.push_back(
        {spdlog::level::warn, fmt::format("Could not parse connection time from {}: {}", text, *problem)});
  }
  bool known = false;
  for (auto z : KNOWN_ZONES) known = known || z == zone;
  if (!known) {
    lines.push_back({spdlog::level::err, fmt::format("Time zone not found for {}", zone)});
    lines.push_back({spdlog::level::warn, "Error setting timezone"});
  }
  return lines;
}

Result<SetupStep> setup_step(SetupState& state, ResponseMessage m) {
  SetupStep step;
  switch (m.message_id().value_or(-1)) {
    case msg::NEXT_VALID_ID: {
      m.skip(2);
      auto id = m.next_int();
      if (!id) return err(std::move(id).error());
      state.next_order_id = *id;
      break;
    }
    case msg::MANAGED_ACCTS: {
      m.skip(2);
      auto accounts = m.next_string();
      if (!accounts) return err(std::move(accounts).error());
      state.accounts = std::move(accounts).value();
      break;
    }
    case msg::ERR_MSG: {
      auto e = decode_error_message(m);
      if (!e) {
        // An error message must never fail the connect; an unreadable one is reported as such.
        step.log =
            LogLine{spdlog::level::err, fmt::format("Error during account info: {}", e.error().display())};
      } else if (is_setup_notice(e->code)) {
        step.log = LogLine{spdlog::level::info, fmt::format("[{}] {}", e->code, e->message)};
      } else {
        step.log = LogLine{spdlog::level::err,
                           fmt::format("Error during account info: [{}] {}", e->code, e->message)};
      }
      break;
    }
    default:
      step.log = LogLine{spdlog::level::warn,
                         fmt::format("CONSUMING MESSAGE during connection setup: {} - THIS MESSAGE IS LOST!",
                                     message_kind_name(m))};
      break;
  }
  ++state.count;
  step.done = (state.next_order_id && state.accounts) || state.count > SETUP_MESSAGE_LIMIT;
  return step;
}

RouteDecision route_decision(const ResponseMessage& m) {
  RouteDecision d;
  if (m.message_id() != msg::ERR_MSG) {
    d.deliver_to = routed_request_id(m);
    return d;
  }
  ResponseMessage copy = m;
  auto e = decode_error_message(copy);
  if (!e) {
    // Let the request's own decoder report it, if the request id can be found.
    d.deliver_to = routed_request_id(m);
    d.log = LogLine{spdlog::level::warn,
                    fmt::format("could not decode error message {}: {}", m.render(), e.error().display())};
    return d;
  }
  if (is_notice_code(e->code)) {
    d.log = LogLine{spdlog::level::warn, fmt::format("Warning - Request ID: {}, Code: {}, Message: {}",
                                                     e->request_id, e->code, e->message)};
  } else if (e->request_id == -1) {
    d.log = LogLine{spdlog::level::err, fmt::format("Error - Request ID: {}, Code: {}, Message: {}",
                                                    e->request_id, e->code, e->message)};
  } else {
    d.log = LogLine{spdlog::level::info, fmt::format("Error message - Request ID: {}, Code: {}, Message: {}",
                                                     e->request_id, e->code, e->message)};
    d.deliver_to = e->request_id;
  }
  return d;
}

// ---- The attempt's I/O ----

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

spdlog::logger& client_log() { return log::target(CLIENT_LOG_TARGET); }

// Requests are small frames written one at a time; waiting to coalesce them only adds latency.
void no_delay(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// Touched on the attempt's strand only.
struct AttemptState {
  explicit AttemptState(const detail::Strand& s) : strand(s), socket(s), timer(s), wake(s) {}
  detail::Strand strand;
  tcp::socket socket;
  asio::steady_timer timer;
  asio::steady_timer wake;  // the lookup's wait: cancelled by its result or by the deadline
  bool timed_out = false;
  bool finished = false;
};

Error timed_out_error() { return Error::plain(std::string(CONNECT_TIMEOUT_TEXT)); }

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
  if (st->timed_out || !outcome->result) co_return err(timed_out_error());
  co_return std::move(*outcome->result);
}

// One address after the other, in the lookup's order; the error of the last one is the one reported.
// A socket the deadline closed is never opened again.
runtime::Async<Result<void>> connect_any(AttemptState& st, const Endpoints& endpoints) {
  boost::system::error_code ec;
  for (const auto& endpoint : endpoints) {
    if (st.timed_out) co_return err(timed_out_error());
    boost::system::error_code ignored;
    st.socket.close(ignored);
    ec.clear();
    co_await st.socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (st.timed_out) co_return err(timed_out_error());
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

runtime::Async<Result<std::string>> read_frame(tcp::socket& socket, FrameReader& frames) {
  std::array<char, 4096> buf;
  for (;;) {
    auto body = frames.next();
    if (!body) co_return err(std::move(body).error());
    if (*body) co_return std::move(**body);
    boost::system::error_code ec;
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return err(Error::io("early eof"));
    if (ec) co_return err(Error::os(ec));
    frames.feed(std::string_view(buf.data(), n));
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
  // GCC 12: co_await operands and arguments named first; see common/workarounds.hpp.
  if (auto r = co_await tcp_connect(shared, address); !r) co_return err(std::move(r).error());
  if (st.timed_out) co_return err(timed_out_error());
  const std::string hello_bytes = handshake_bytes();
  if (auto r = co_await write_all(st.socket, hello_bytes); !r) co_return err(std::move(r).error());
  if (st.timed_out) co_return err(timed_out_error());

  Connected c;
  auto reply = co_await read_frame(st.socket, c.frames);
  if (!reply) {
    if (reply.error() == Error::io("early eof")) {
      co_return err(Error::simple("The server may be rejecting connections from this host: early eof"));
    }
    co_return err(std::move(reply).error());
  }
  ResponseMessage hello(split_body(*reply), 0);
  auto version = hello.next_int();
  if (!version) co_return err(std::move(version).error());
  auto time = hello.next_string();
  if (!time) co_return err(std::move(time).error());
  c.server_version = *version;
  for (const auto& line : check_connection_time(*time)) client_log().log(line.level, line.text);

  if (st.timed_out) co_return err(timed_out_error());
  const std::string start_api = start_api_message(client_id, c.server_version).frame();
  if (auto r = co_await write_all(st.socket, start_api); !r) {
    co_return err(std::move(r).error());
  }

  SetupState setup;
  for (;;) {
    if (st.timed_out) co_return err(timed_out_error());
    auto body = co_await read_frame(st.socket, c.frames);
    if (!body) co_return err(std::move(body).error());
    auto step = setup_step(setup, ResponseMessage(split_body(*body), c.server_version));
    if (!step) co_return err(std::move(step).error());
    if (step->log) client_log().log(step->log->level, step->log->text);
    if (step->done) break;
  }
  c.next_order_id = setup.next_order_id;
  co_return c;
}

// co_spawn needs a default-constructible result, hence the optional.
using AttemptResult = std::optional<Result<std::shared_ptr<GatewayClient>>>;

runtime::Async<AttemptResult> attempt(detail::Strand strand, std::string address, std::int32_t client_id) {
  auto st = std::make_shared<AttemptState>(strand);
  st->timer.expires_after(CONNECT_TIMEOUT);
  st->timer.async_wait([st](boost::system::error_code ec) {
    if (ec || st->finished) return;
    st->timed_out = true;
    boost::system::error_code ignored;
    st->socket.close(ignored);
    st->wake.cancel();
  });
  auto steps = attempt_steps(st, std::move(address), client_id);
  auto r = co_await std::move(steps);
  st->finished = true;
  st->timer.cancel();
  if (st->timed_out) co_return Result<std::shared_ptr<GatewayClient>>(err(timed_out_error()));
  if (!r) co_return Result<std::shared_ptr<GatewayClient>>(err(std::move(r).error()));
  auto state = std::make_shared<detail::ClientState>(strand, std::move(st->socket), r->server_version,
                                                     std::move(r->frames));
  co_return Result<std::shared_ptr<GatewayClient>>(
      std::make_shared<GatewayClient>(std::move(state), r->next_order_id.value_or(-1)));
}

}  // namespace

runtime::Async<Result<std::shared_ptr<GatewayClient>>> connect_once(std::string address,
                                                                    std::int32_t client_id) {
  // The attempt and, after it, the client's reader and writer share one strand: all socket calls are
  // serialised.
  detail::Strand strand = runtime::make_io_strand();
  auto body = attempt(strand, std::move(address), client_id);
  auto spawned = asio::co_spawn(strand, std::move(body), asio::use_awaitable);
  auto r = co_await std::move(spawned);
  co_return std::move(*r);
}

}  // namespace vantrel::ibkr
