#pragma once
// Server versions from which a message gains, loses or moves a field. The client's encoders and decoders
// and the gateway side (simulator, fake gateway) read the same names, so both ends of a gate move together.
namespace vantrel::ibkr {

// RequestContractData (9).
inline constexpr int CONTRACT_MULTIPLIER_SERVER_VERSION = 15;
inline constexpr int INCLUDE_EXPIRED_SERVER_VERSION = 31;
inline constexpr int CONTRACT_ID_SERVER_VERSION = 37;
inline constexpr int CONTRACT_DATA_REQUEST_ID_SERVER_VERSION = 40;
inline constexpr int SECURITY_ID_SERVER_VERSION = 45;
inline constexpr int ISSUER_ID_SERVER_VERSION = 176;
// RequestContractData and RequestMarketDepth: the contract id (depth) and the trading class (both).
inline constexpr int TRADING_CLASS_SERVER_VERSION = 68;
// RequestContractData's exchange and RequestMarketDepth's options field.
inline constexpr int LINKING_SERVER_VERSION = 70;
inline constexpr int CONTRACT_PRIMARY_EXCHANGE_SERVER_VERSION = 75;

// StartApi (71): the optional capabilities field.
inline constexpr int OPTIONAL_CAPABILITIES_SERVER_VERSION = 73;

// ContractData (10).
inline constexpr int MD_SIZE_MULTIPLIER_SERVER_VERSION = 110;  // until SIZE_RULES_SERVER_VERSION
inline constexpr int AGG_GROUP_SERVER_VERSION = 122;
inline constexpr int UNDERLYING_INFO_SERVER_VERSION = 123;
inline constexpr int MARKET_RULES_SERVER_VERSION = 127;
inline constexpr int REAL_EXPIRATION_DATE_SERVER_VERSION = 135;
inline constexpr int STOCK_TYPE_SERVER_VERSION = 153;
inline constexpr int ONE_SIZE_DECIMAL_SERVER_VERSION = 163;  // this version only: one decimal, not kept
// From here the three size rules follow the stock type, and the record version field is gone (the record
// reads as version 8).
inline constexpr int SIZE_RULES_SERVER_VERSION = 164;
inline constexpr int FUND_DATA_SERVER_VERSION = 179;  // security type "FUND" only
inline constexpr int LAST_TRADE_DATE_SERVER_VERSION = 182;
inline constexpr int INELIGIBILITY_REASONS_SERVER_VERSION = 186;

// RequestMarketData (1).
inline constexpr int REGULATORY_SNAPSHOT_SERVER_VERSION = 114;
// TickOptionComputation (21) drops its version field.
inline constexpr int PRICE_BASED_VOLATILITY_SERVER_VERSION = 156;

// RequestTickByTickData (97).
inline constexpr int TICK_BY_TICK_SERVER_VERSION = 137;
inline constexpr int TICK_BY_TICK_IGNORE_SIZE_SERVER_VERSION = 140;

// RequestMarketDepth (10), CancelMarketDepth (11) and MarketDepthL2 (13).
inline constexpr int SMART_DEPTH_SERVER_VERSION = 146;
inline constexpr int DEPTH_PRIMARY_EXCHANGE_SERVER_VERSION = 149;

// ErrorMessage (4): no version field, the request id first and the error time last.
inline constexpr int ERROR_TIME_SERVER_VERSION = 194;

}  // namespace vantrel::ibkr
