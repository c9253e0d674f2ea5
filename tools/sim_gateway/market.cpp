/*
 * Derives a symbol's opening market from a hash of its bytes, moves the mid a cent at a time,
 * fills contract details from a small table with a generic fallback, and makes trades a cent
 * either side of the mid. drift() and next_trade() change the Market passed in place, and each
 * trade advances the running volume and VWAP.
 */
#include "market.hpp"

#include <cmath>

namespace vantrel::sim {

namespace {

struct CompanyNames {
  const char* symbol;
  const char* long_name;
  const char* industry;
  const char* category;
};
const CompanyNames COMPANIES[] = {
    {"AAPL", "APPLE INC", "Technology", "Computers"},
    {"MSFT", "MICROSOFT CORP", "Technology", "Software"},
    {"NVDA", "NVIDIA CORP", "Technology", "Semiconductors"},
    {"TSLA", "TESLA INC", "Consumer, Cyclical", "Auto Manufacturers"},
    {"AMZN", "AMAZON.COM INC", "Communications", "Internet"},
    {"SPY", "SPDR S&P 500 ETF TRUST", "Funds", "Equity Fund"},
};

const char* const VENUES[] = {"NASDAQ", "ARCA", "BATS", "EDGX", "IEX", "NYSE", "DARK"};

}  // namespace

Market opening_market(const std::string& symbol) {
  std::uint64_t h = 1469598103934665603ULL;
  // Each byte is mixed in by xor then multiply, so the same symbol always gives the same numbers.
  for (char c : symbol) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  Market m;
  // The hash gives a mid of 2000..49999 cents and a volume of 1,000,000..5,999,999.
  m.mid_cents = 2000 + static_cast<std::int64_t>(h % 48000);
  m.total_volume = 1'000'000 + static_cast<double>(h % 5'000'000);
  // price_volume starts as if all volume so far traded at the mid, so the first VWAP sits near it.
  m.price_volume = m.total_volume * static_cast<double>(m.mid_cents) / 100.0;
  return m;
}

void drift(Market& market, int move) {
  // A draw of 15..29 at or below 1000 cents, or any draw of 30..99, leaves the mid unchanged.
  if (move < 15)
    market.mid_cents += 1;
  else if (move < 30 && market.mid_cents > 1000)
    market.mid_cents -= 1;
}

gateway_proto::ContractDataRecord company_record(const std::string& symbol, std::int32_t contract_id) {
  gateway_proto::ContractDataRecord r;
  r.symbol = symbol;
  r.local_symbol = symbol;
  r.contract_id = contract_id;
  r.long_name = symbol + " HOLDINGS INC";
  r.industry = "Industrial";
  r.category = "Miscellaneous Manufactur";
  r.subcategory = r.category;
  // A match overwrites the generic defaults; the table's symbols differ, so at most one matches.
  for (const auto& c : COMPANIES) {
    if (symbol == c.symbol) {
      r.long_name = c.long_name;
      r.industry = c.industry;
      r.category = c.category;
      r.subcategory = c.category;
    }
  }
  return r;
}

Trade next_trade(Market& mk, std::mt19937& rng) {
  std::uniform_int_distribution<int> lots(1, 20), percent(0, 99);
  Trade t;
  const bool at_ask = percent(rng) < 50;
  t.price = static_cast<double>(mk.mid_cents + (at_ask ? 1 : -1)) / 100.0;
  // Example: 5 lots and an odd-lot draw of 37 give 537 shares; nine draws in ten add nothing.
  t.size = 100.0 * lots(rng) + (percent(rng) < 10 ? percent(rng) : 0);  // some odd lots
  mk.total_volume += t.size;
  mk.price_volume += t.price * t.size;
  t.vwap = std::round(mk.price_volume / mk.total_volume * 10000.0) / 10000.0;
  t.venue = VENUES[percent(rng) % 7];
  return t;
}

}  // namespace vantrel::sim
