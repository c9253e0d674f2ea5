#pragma once
// The one shape of the three subscription forwarders: make the request, decode what the gateway sends
// for it, send the events into a bounded channel, log notices and errors, and at the end release the
// subscription (its cancel, when it has one) and the forwarder's share of the client.
//
// Flow: a subscription names its log texts, how it prepares its request and how it decodes one routed
// message (a SubscriptionKind), and start_forwarder runs it on the client's strand. The caller gets the
// channel's receiving end and the forwarder's handle. The forwarder ends by itself when the request fails,
// the stream ends or an event finds the receiver gone; aborting its handle ends it the way a gone
// receiver does (same log lines, same cancel). Its owner ends it with end_forwarder (forwarder_handle.hpp),
// which does not wait on the gateway.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/log.hpp"
#include "common/market_events.hpp"
#include "ibkr/client.hpp"
#include "ibkr/codec/forward_item.hpp"
#include "ibkr/forwarder_handle.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"
#include "runtime/watch.hpp"

namespace vantrel::ibkr {

// A forwarder's log lines; the symbol is always the first placeholder.
struct ForwarderTexts {
  std::string_view failed;   // ERROR, symbol and error text: the request could not be made
  std::string_view active;   // INFO: the request went out
  std::string_view notice;   // WARN, symbol and notice text
  std::string_view error;    // WARN, symbol and error text
  std::string_view dropped;  // DEBUG: the receiver is gone
  std::string_view ended;    // WARN: the stream ended, however
};

struct PreparedRequest {
  std::int32_t request_id = 0;
  FieldWriter request;
  std::optional<FieldWriter> cancel;  // sent on release
};

template <class Ev>
struct SubscriptionKind {
  ForwarderTexts texts;
  // Runs the checks, then draws the request id and encodes; an error means nothing was sent.
  std::function<Result<PreparedRequest>(GatewayClient&)> prepare;
  ForwardItem<Ev> (*decode)(FieldReader&) = nullptr;
};

template <class Ev>
struct Subscribed {
  runtime::Receiver<Ev> rx;
  runtime::TaskHandle forwarder;
  runtime::WatchReceiver<bool> writing_request;  // true while the forwarder waits for its request's write
};

// What the owner keeps of a forwarder once its channel went to the feed.
template <class Ev>
ForwarderHandle take_forwarder(Subscribed<Ev>& s) {
  return {std::move(s.forwarder), std::move(s.writing_request)};
}

// Converted events a forwarder holds at most while it waits for room in its channel: FORWARD_CHUNK
// events or FORWARD_CHUNK_BYTES bytes (by held_bytes), whichever comes first; one event above the
// bytes is a chunk of its own.
inline constexpr std::size_t FORWARD_CHUNK = 1024;
inline constexpr std::size_t FORWARD_CHUNK_BYTES = 4u * 1024 * 1024;

inline bool chunk_full(std::size_t events, std::size_t bytes) {
  return events >= FORWARD_CHUNK || bytes >= FORWARD_CHUNK_BYTES;
}

// Decodes the bodies of frames from `from` on, each reset into msg, appending their events and adding
// their held_bytes to `held`, until the chunk is full or a body gives a notice or an error (left in
// stop); returns the index after the last body decoded.
template <class Ev>
std::size_t decode_frames(const FrameBatch& frames, std::size_t from, FieldReader& msg,
                          ForwardItem<Ev> (*decode)(FieldReader&), std::vector<Ev>& events,
                          std::size_t& held, ForwardItem<Ev>& stop) {
  for (std::size_t i = from; i < frames.size(); ++i) {
    msg.reset(frames.body(i));
    auto item = decode(msg);
    if (auto* ev = std::get_if<Ev>(&item)) {
      held += held_bytes(*ev);
      events.push_back(std::move(*ev));
      if (!chunk_full(events.size(), held)) continue;
      return i + 1;
    }
    if (std::holds_alternative<ForwardSkip>(item)) continue;
    stop = std::move(item);
    return i + 1;
  }
  return frames.size();
}

namespace detail {

inline bool is_abort(const boost::system::system_error& e) {
  return e.code() == boost::asio::error::operation_aborted;
}

template <class Ev>
runtime::Async<void> forward(SubscriptionKind<Ev> kind, std::string symbol,
                             std::shared_ptr<GatewayClient> client, runtime::Sender<Ev> tx,
                             runtime::WatchSender<bool> writing_request) {
  auto& log = log::ibkr();
  const ForwarderTexts& t = kind.texts;
  auto prepared = kind.prepare(*client);
  if (!prepared) {
    log.error(fmt::runtime(t.failed), symbol, prepared.error().display());
    co_return;
  }
  // Shielded from an abort: once the request is on its way the forwarder goes on to its active state,
  // so an end asked for meanwhile comes out as the usual lines and cancel, at the first wait after it.
  auto request = [](std::shared_ptr<GatewayClient> c,
                    PreparedRequest p) -> runtime::Async<std::optional<Result<Subscription>>> {
    co_return co_await c->send_request(p.request_id, std::move(p.request), std::move(p.cancel));
  };
  auto sending = boost::asio::co_spawn(
      client->strand(), request(client, std::move(*prepared)),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
  // The write waits on the gateway (one that stops reading fills the socket): an owner that ends this
  // forwarder meanwhile does not wait for it.
  writing_request.send(true);
  auto sent = co_await std::move(sending);
  writing_request.send(false);
  auto& sub = *sent;
  if (!sub) {
    log.error(fmt::runtime(t.failed), symbol, sub.error().display());
    co_return;
  }
  log.info(fmt::runtime(t.active), symbol);

  bool dropped = false;
  // Both reused for every message: a body is split into msg's field storage, not into new strings.
  FrameBatch frames;
  FieldReader msg({}, client->server_version());
  std::vector<Ev> events;
  std::size_t held = 0;  // held_bytes of events
  try {
    while (!dropped) {
      auto taking = sub->next_frames(frames);
      if (!co_await std::move(taking)) break;
      for (std::size_t i = 0; i < frames.size();) {
        ForwardItem<Ev> item = ForwardSkip{};
        i = decode_frames(frames, i, msg, kind.decode, events, held, item);
        const bool line = !std::holds_alternative<ForwardSkip>(item);
        if (!line && !chunk_full(events.size(), held)) break;  // the batch's end
        // Events before a log line go out first, so a gone receiver ends the loop where a one-by-one
        // forwarder would have.
        if (!events.empty()) {
          auto flushing = tx.send_all(events);
          held = 0;
          if (!co_await std::move(flushing)) {
            dropped = true;
            break;
          }
        }
        if (const auto* n = std::get_if<ForwardNotice>(&item))
          log.warn(fmt::runtime(t.notice), symbol, n->text);
        else if (const auto* e = std::get_if<Error>(&item))
          log.warn(fmt::runtime(t.error), symbol, e->display());
      }
      // What one look at the route found goes out together, however many reads it came in.
      if (!dropped && !events.empty() && !sub->frames_waiting()) {
        auto flushing = tx.send_all(events);
        held = 0;
        if (!co_await std::move(flushing)) dropped = true;
      }
    }
  } catch (const boost::system::system_error& e) {
    if (!is_abort(e)) throw;
    dropped = true;  // ended by its owner: as if the receiver had gone
  }
  if (dropped) log.debug(fmt::runtime(t.dropped), symbol);
  log.warn(fmt::runtime(t.ended), symbol);
  sub->release();
  { auto closing = std::move(tx); }
  client.reset();
}

}  // namespace detail

// Creates the channel, bounded to `capacity` events and `byte_capacity` bytes by held_bytes, and starts
// the forwarder on the client's strand; nothing has been sent yet.
template <class Ev>
Subscribed<Ev> start_forwarder(SubscriptionKind<Ev> kind, std::shared_ptr<GatewayClient> client,
                               std::string symbol, std::size_t capacity, std::size_t byte_capacity) {
  auto [tx, rx] = runtime::channel<Ev>(capacity, byte_capacity, [](const Ev& e) { return held_bytes(e); });
  auto [writing_tx, writing_rx] = runtime::watch(false);
  auto strand = client->strand();
  auto task = runtime::spawn(std::move(strand),
                             detail::forward<Ev>(std::move(kind), std::move(symbol), std::move(client),
                                                 std::move(tx), std::move(writing_tx)));
  return {std::move(rx), std::move(task), std::move(writing_rx)};
}

}  // namespace vantrel::ibkr
