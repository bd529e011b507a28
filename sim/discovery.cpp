// The discovery calls: which symbols the broker lists (`active_symbols`) and which contracts it
// offers on one of them (`contracts_for`). Both work on the public feed as on a trading connection.
#include <algorithm>
#include <cmath>

#include "sim/exchange.h"
#include "trading/market.h"

namespace nalvor::sim {
namespace {

// The broker's names for where these indices belong. The codes "synthetic_index" and
// "random_index" are documented; the display names, the subgroup and the symbol type are those
// of the legacy API, taken to be unchanged.
constexpr const char* kMarket = "synthetic_index";
constexpr const char* kMarketName = "Derived";
constexpr const char* kSubmarket = "random_index";
constexpr const char* kSubmarketName = "Continuous Indices";
constexpr const char* kSubgroup = "synthetics";
constexpr const char* kSubgroupName = "Synthetics";
constexpr const char* kSymbolType = "stockindex";
constexpr const char* kExchangeName = "RANDOM";

// What one contract type of the simulator's four is called in a `contracts_for` entry, in the
// legacy API's words.
struct Offer {
  const char* contractType;
  const char* category;
  const char* categoryDisplay;
  const char* display;
  const char* sentiment;
  const char* barrierCategory;
  int barriers;
};
constexpr Offer kOffers[] = {
    {"CALL", "callput", "Up/Down", "Higher", "up", "euro_atm", 0},
    {"PUT", "callput", "Up/Down", "Lower", "down", "euro_atm", 0},
    {"DIGITMATCH", "digits", "Digits", "Digit Matches", "match", "non_financial", 1},
    {"DIGITDIFF", "digits", "Digits", "Digit Differs", "differ", "non_financial", 1},
};
static_assert(std::size(kOffers) == trading::kContractKinds.size());

Exchange::Failure invalidField(std::string_view field) {
  return {"InputValidationFailed", "Input validation failed: " + std::string(field),
          std::string(field)};
}

}  // namespace

void Exchange::callActiveSymbols(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) {
    reply(connection, failure(request, "active_symbols", failed));
  };
  const Doc& kind = request["active_symbols"];
  if (!kind.is_string() || (kind != "brief" && kind != "full")) {
    return fail(invalidField("active_symbols"));
  }
  const bool full = kind == "full";

  // The broker's order is not documented: by volatility, the one-second index before the other.
  std::vector<std::size_t> order(market_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto& left = market_.spec(a);
    const auto& right = market_.spec(b);
    if (left.annualVolatility != right.annualVolatility) {
      return left.annualVolatility < right.annualVolatility;
    }
    return left.tickIntervalMs < right.tickIntervalMs;
  });

  Doc symbols = Doc::array();
  for (auto index : order) {
    const auto& spec = market_.spec(index);
    Doc item;
    item["exchange_is_open"] = closedMarkets_.contains(index) ? 0 : 1;
    item["is_trading_suspended"] = suspendedMarkets_.contains(index) ? 1 : 0;
    item["market"] = kMarket;
    item["market_display_name"] = kMarketName;
    // Here the minimum move, unlike a tick's count of decimals.
    item["pip_size"] = 1.0 / std::pow(10.0, spec.decimals);
    item["subgroup"] = kSubgroup;
    item["subgroup_display_name"] = kSubgroupName;
    item["submarket"] = kSubmarket;
    item["submarket_display_name"] = kSubmarketName;
    // Undocumented; taken to count the contract types offered on the symbol.
    item["trade_count"] = static_cast<int>(std::size(kOffers));
    item["underlying_symbol"] = spec.symbol;
    item["underlying_symbol_name"] = spec.displayName;
    item["underlying_symbol_type"] = kSymbolType;
    if (full) {
      // The legacy API's further members of a full listing.
      const auto& tick = market_.last(index);
      item["delay_amount"] = 0;
      item["exchange_name"] = kExchangeName;
      item["spot"] = quoteNumber(tick.quote);
      item["spot_age"] = std::to_string(now_ / 1000 - tick.epoch);
      item["spot_time"] = std::to_string(tick.epoch);
    }
    symbols.push_back(std::move(item));
  }
  Doc message = envelope(request, "active_symbols");
  message["active_symbols"] = std::move(symbols);
  reply(connection, message);
}

void Exchange::callContractsFor(Connection& connection, const Doc& request) {
  auto fail = [&](const Failure& failed) {
    reply(connection, failure(request, "contracts_for", failed));
  };
  const Doc& symbol = request["contracts_for"];
  if (!symbol.is_string()) return fail(invalidField("contracts_for"));
  auto index = market_.find(symbol.get<std::string>());
  if (index == market_.size()) {
    return fail(
        {"InvalidSymbol", "Symbol " + symbol.get<std::string>() + " is invalid.", "contracts_for"});
  }
  const auto& spec = market_.spec(index);

  Doc available = Doc::array();
  for (const auto& offer : kOffers) {
    Doc entry;
    entry["barrier_category"] = offer.barrierCategory;
    entry["barriers"] = offer.barriers;
    entry["contract_category"] = offer.category;
    entry["contract_category_display"] = offer.categoryDisplay;
    entry["contract_display"] = offer.display;
    entry["contract_type"] = offer.contractType;
    entry["exchange_name"] = kExchangeName;
    entry["expiry_type"] = "tick";
    if (offer.barriers == 1) {
      Doc digits = Doc::array();
      for (int digit = 0; digit <= 9; ++digit) digits.push_back(digit);
      entry["last_digit_range"] = std::move(digits);
    }
    entry["market"] = kMarket;
    entry["max_contract_duration"] = std::to_string(options_.maxTicks) + "t";
    entry["min_contract_duration"] = std::to_string(options_.minTicks) + "t";
    entry["sentiment"] = offer.sentiment;
    entry["start_type"] = "spot";
    entry["submarket"] = kSubmarket;
    entry["underlying_symbol"] = spec.symbol;
    available.push_back(std::move(entry));
  }
  Doc payload;
  payload["hit_count"] = static_cast<int>(available.size());
  payload["available"] = std::move(available);
  payload["feed_license"] = "realtime";
  payload["spot"] = quoteNumber(market_.last(index).quote);
  Doc message = envelope(request, "contracts_for");
  message["contracts_for"] = std::move(payload);
  reply(connection, message);
}

}  // namespace nalvor::sim
