/*
 * Writes the page's records as compact JSON with rapidjson. Small helpers each write one key or
 * value, passing explicit lengths and turning absent or non-finite numbers into null; write_object
 * wraps a filling lambda between the outer braces in a buffer sized in advance and returns the
 * text. The shared writers keep the symbol, company-info and level forms identical across records,
 * and emit_connection_status hands a serialised record to AppHandle::emit.
 */
#include "shell/payloads.hpp"

#include <cmath>

namespace vantrel::shell {

namespace {

// The length is passed explicitly, so the string_view needs no terminator.
void key(JsonWriter& w, std::string_view name) {
  w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}

void text(JsonWriter& w, std::string_view s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

// Writer::Double gives the shortest digits that read back as the same value; it refuses non-finite
// values, which the records write as null.
void number(JsonWriter& w, double v) {
  if (std::isfinite(v)) {
    w.Double(v);
  } else {
    w.Null();
  }
}

// An absent value and a non-finite one both come out as null.
void number(JsonWriter& w, const std::optional<double>& v) {
  if (v) {
    number(w, *v);
  } else {
    w.Null();
  }
}

template <class Fill>
std::string write_object(std::size_t reserve, Fill fill) {
  // reserve is only the starting capacity; the buffer grows when the record is larger.
  rapidjson::StringBuffer buf(nullptr, reserve);
  JsonWriter w(buf);
  w.StartObject();
  fill(w);
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

}  // namespace

void write_symbol_field(JsonWriter& w, const std::optional<std::string>& symbol) {
  key(w, "symbol");
  if (symbol) {
    text(w, *symbol);
  } else {
    w.Null();
  }
}

void serialize_company_info(JsonWriter& w, const CompanyInfoPayload& info) {
  w.StartObject();
  key(w, "long_name");
  text(w, info.long_name);
  key(w, "industry");
  text(w, info.industry);
  key(w, "category");
  text(w, info.category);
  w.EndObject();
}

// Each level comes out as, for example,
// {"price":10.5,"total_size":300,"exchanges":[["A",100],["B",200]]}, each exchange a two-element
// array of name and size, in the order the level holds them.
void write_levels_field(JsonWriter& w, std::string_view name, std::span<const book::AggregatedLevel> levels) {
  key(w, name);
  w.StartArray();
  for (const auto& level : levels) {
    w.StartObject();
    key(w, "price");
    number(w, level.price);
    key(w, "total_size");
    w.Int64(level.total_size);
    key(w, "exchanges");
    w.StartArray();
    for (const auto& [exchange, size] : level.exchanges) {
      w.StartArray();
      text(w, exchange);
      w.Int64(size);
      w.EndArray();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

std::string to_json(const DepthUpdatePayload& p) {
  std::size_t levels = p.bids.size() + p.asks.size();
  // The reserve grows with the number of levels: 10 bids and 10 asks start at 512 + 20 × 128 =
  // 3072 bytes.
  return write_object(512 + levels * 128, [&](JsonWriter& w) {
    write_levels_field(w, "bids", p.bids);
    write_levels_field(w, "asks", p.asks);
    key(w, "spread");
    number(w, p.spread);
    key(w, "best_bid");
    number(w, p.best_bid);
    key(w, "best_ask");
    number(w, p.best_ask);
    key(w, "update_count");
    w.Uint64(p.update_count);
    key(w, "pressure");
    number(w, p.pressure);
    key(w, "pressure_z");
    number(w, p.pressure_z);
    key(w, "cumulative_delta");
    number(w, p.cumulative_delta);
    key(w, "upticks");
    w.Uint(p.upticks);
    key(w, "downticks");
    w.Uint(p.downticks);
    key(w, "total_volume");
    number(w, p.total_volume);
    key(w, "vwap");
    number(w, p.vwap);
  });
}

std::string to_json(const TradeUpdatePayload& p) {
  return write_object(128, [&](JsonWriter& w) {
    key(w, "time");
    text(w, p.time);
    key(w, "price");
    number(w, p.price);
    key(w, "size");
    w.Int64(p.size);
    key(w, "exchange");
    text(w, p.exchange);
  });
}

std::string to_json(const ConnectionStatusPayload& p) {
  return write_object(96, [&](JsonWriter& w) {
    key(w, "connected");
    w.Bool(p.connected);
    write_symbol_field(w, p.symbol);
    key(w, "ibkr_rows");
    w.Int(p.ibkr_rows);
  });
}

std::string to_json(const StatePayload& p) {
  return write_object(256, [&](JsonWriter& w) {
    write_symbol_field(w, p.symbol);
    key(w, "connected");
    w.Bool(p.connected);
    key(w, "depth");
    w.Uint64(p.depth);
    key(w, "ibkr_rows");
    w.Int(p.ibkr_rows);
    key(w, "company_info");
    if (p.company_info) {
      serialize_company_info(w, *p.company_info);
    } else {
      w.Null();
    }
    key(w, "stats_visible");
    w.Bool(p.stats_visible);
    key(w, "always_on_top");
    w.Bool(p.always_on_top);
  });
}

std::string to_json(const CompanyInfoPayload& p) {
  // Not built with write_object, because serialize_company_info opens and closes the object itself
  // and write_object would wrap it in a second one.
  rapidjson::StringBuffer buf(nullptr, 192);
  JsonWriter w(buf);
  serialize_company_info(w, p);
  return std::string(buf.GetString(), buf.GetSize());
}

boost::asio::awaitable<Status> emit_connection_status(AppHandle& app, ConnectionStatusPayload payload) {
  // Not a coroutine, so the record is serialised at the call and the payload need not outlive it;
  // the event name is a constant.
  return app.emit(CONNECTION_STATUS_EVENT, to_json(payload));
}

}  // namespace vantrel::shell
