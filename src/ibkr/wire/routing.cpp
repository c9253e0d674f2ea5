#include "ibkr/wire/routing.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "ibkr/wire/error_message.hpp"
#include "ibkr/wire/message_ids.hpp"
#include "ibkr/wire/server_versions.hpp"

namespace vantrel::ibkr {
namespace {

std::optional<std::int32_t> int_of(std::string_view text) {
  auto r = parse_int32(text);
  if (!r) return std::nullopt;
  return *r;
}

// The request id of a message of kind id; int_at(i) reads field i as an integer, none when it is missing.
template <class FieldInt>
std::optional<std::int32_t> request_id_of(int id, int sv, FieldInt int_at) {
  switch (id) {
    case msg::ERR_MSG:
      return int_at(sv >= ERROR_TIME_SERVER_VERSION ? 1 : 2);
    case msg::CONTRACT_DATA: {
      if (sv >= SIZE_RULES_SERVER_VERSION) return int_at(1);
      const auto version = int_at(1);
      if (!version || *version < 3) return std::nullopt;  // old records carry no request id
      return int_at(2);
    }
    case msg::CONTRACT_DATA_END:
    case msg::MARKET_DEPTH:
    case msg::MARKET_DEPTH_L2:
    case msg::TICK_STRING:
    case msg::TICK_PRICE:
    case msg::TICK_SIZE:
    case msg::TICK_GENERIC:
    case msg::TICK_EFP:
    case msg::TICK_SNAPSHOT_END:
      return int_at(2);
    case msg::TICK_OPTION_COMPUTATION:
      return int_at(sv >= PRICE_BASED_VOLATILITY_SERVER_VERSION ? 1 : 2);
    case msg::TICK_BY_TICK:
    case msg::TICK_REQ_PARAMS:
      return int_at(1);
    default:
      return std::nullopt;
  }
}

// NUL bytes in s, a word at a time.
std::size_t nuls_in(std::string_view s) {
  std::size_t n = 0, i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t lows = 0x7F7F7F7F7F7F7F7FULL;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      // Exact: the high bit of each byte is set only for a zero byte (no carries across bytes).
      const std::uint64_t zero = ~(((w & lows) + lows) | w | lows);
      n += static_cast<std::size_t>(((zero >> 7) * 0x0101010101010101ULL) >> 56);  // its 0x80s, summed
    }
  }
  for (; i < s.size(); ++i) n += s[i] == '\0';
  return n;
}

}  // namespace

std::optional<std::int32_t> routed_request_id(const ResponseMessage& m) {
  const auto id = m.message_id();
  if (!id) return std::nullopt;
  return request_id_of(*id, m.server_version(), [&](std::size_t i) -> std::optional<std::int32_t> {
    if (i >= m.size()) return std::nullopt;
    return int_of(m.field(i));
  });
}

BodyRouting body_routing(std::string_view body, int sv) {
  BodyRouting out;
  // The first three fields (every request id stands in one of them), then only the count of NULs.
  std::array<std::string_view, 3> head{};
  std::size_t n = 0, start = 0;
  for (; n < head.size() && start < body.size(); ++n) {
    const std::size_t nul = find_nul(body, start);
    head[n] = body.substr(start, nul - start);
    start = nul + 1;
  }
  if (start < body.size()) n += nuls_in(body.substr(start)) + (body.back() != '\0');
  out.fields = n;
  if (n == 0) return out;
  out.message_id = int_of(head[0]);
  if (!out.message_id) return out;
  out.request_id = request_id_of(*out.message_id, sv, [&](std::size_t i) -> std::optional<std::int32_t> {
    if (i >= std::min(n, head.size())) return std::nullopt;
    return int_of(head[i]);
  });
  return out;
}

}  // namespace vantrel::ibkr
