#pragma once
// Message ids of the TWS API socket protocol that this system sends or receives.
#include <cstdint>

namespace vantrel::ibkr::msg {

// Incoming. The table of kinds (incoming_kinds.hpp) routes and names them: a kind added here is
// added there too, or it is never routed.
inline constexpr std::int32_t TICK_PRICE = 1;
inline constexpr std::int32_t TICK_SIZE = 2;
inline constexpr std::int32_t ERR_MSG = 4;
inline constexpr std::int32_t NEXT_VALID_ID = 9;
inline constexpr std::int32_t CONTRACT_DATA = 10;
inline constexpr std::int32_t MARKET_DEPTH = 12;
inline constexpr std::int32_t MARKET_DEPTH_L2 = 13;
inline constexpr std::int32_t MANAGED_ACCTS = 15;
inline constexpr std::int32_t TICK_OPTION_COMPUTATION = 21;
inline constexpr std::int32_t TICK_GENERIC = 45;
inline constexpr std::int32_t TICK_STRING = 46;
inline constexpr std::int32_t TICK_EFP = 47;
inline constexpr std::int32_t CONTRACT_DATA_END = 52;
inline constexpr std::int32_t TICK_SNAPSHOT_END = 57;
inline constexpr std::int32_t TICK_REQ_PARAMS = 81;
inline constexpr std::int32_t TICK_BY_TICK = 99;

// Outgoing.
inline constexpr std::int32_t REQ_MKT_DATA = 1;
inline constexpr std::int32_t CANCEL_MKT_DATA = 2;
inline constexpr std::int32_t REQ_CONTRACT_DATA = 9;
inline constexpr std::int32_t REQ_MKT_DEPTH = 10;
inline constexpr std::int32_t CANCEL_MKT_DEPTH = 11;
inline constexpr std::int32_t START_API = 71;
inline constexpr std::int32_t REQ_TICK_BY_TICK_DATA = 97;
inline constexpr std::int32_t CANCEL_TICK_BY_TICK_DATA = 98;

}  // namespace vantrel::ibkr::msg

namespace vantrel::ibkr {

// Handshake and request numbering constants.
inline constexpr int API_VERSION_MIN = 100;
inline constexpr int API_VERSION_MAX = 200;
inline constexpr std::int32_t FIRST_REQUEST_ID = 9000;
inline constexpr int SETUP_MESSAGE_LIMIT = 100;

}  // namespace vantrel::ibkr
