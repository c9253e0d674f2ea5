#pragma once
// The simulated market of one symbol: its price, its day's volume, its company and its trades.
#include <cstdint>
#include <random>
#include <string>

#include "proto/messages.hpp"

namespace vantrel::sim {

// Mid price in cents and the day's volume.
struct Market {
  std::int64_t mid_cents = 0;
  double total_volume = 0;
  double price_volume = 0;  // sum of price * size, for the VWAP
};

// A plausible price and volume from the symbol's letters, so every symbol looks different but stable.
Market opening_market(const std::string& symbol);

// One step of the mid's random walk from a draw of 0..99: a cent up below 15, a cent down below 30 (never
// under $10).
void drift(Market& market, int move);

// Contract details of the symbol: a few well-known names, a made-up company for every other symbol.
gateway_proto::ContractDataRecord company_record(const std::string& symbol, std::int32_t contract_id);

struct Trade {
  double price = 0;
  double size = 0;
  double vwap = 0;  // after this trade, to four decimals
  const char* venue = "";
};

// The next trade at the bid or the ask, in round lots with now and then an odd lot; added to the volume.
Trade next_trade(Market& market, std::mt19937& rng);

}  // namespace vantrel::sim
