#include "trading/symbol_catalog.h"

#include <algorithm>

#include "trading/market.h"

namespace nalvor::trading {
namespace {

constexpr std::string_view kSyntheticMarket = "synthetic_index";
constexpr int kTicks = kContractTicks;

// Whether the broker offers `type` over five ticks among `offered`. Bounds it leaves out do not
// count against it: it said the contract ends after ticks.
bool offersFiveTicks(const std::vector<broker::OfferedContract>& offered, std::string_view type) {
  return std::any_of(offered.begin(), offered.end(), [&](const broker::OfferedContract& c) {
    return c.contractType == type && c.expiryType == "tick" &&
           c.minTicks.value_or(kTicks) <= kTicks && c.maxTicks.value_or(kTicks) >= kTicks;
  });
}

bool offersEveryType(const std::vector<broker::OfferedContract>& offered) {
  return std::all_of(kContractKinds.begin(), kContractKinds.end(),
                     [&](const ContractKind& kind) { return offersFiveTicks(offered, kind.code); });
}

std::string groupName(const broker::ActiveSymbol& symbol) {
  if (!symbol.submarketName.empty()) return symbol.submarketName;
  if (!symbol.subgroupName.empty()) return symbol.subgroupName;
  return symbol.submarket;
}

}  // namespace

SymbolCatalog::SymbolCatalog() {
  SymbolGroup five;
  for (const auto& symbol : kMarketSymbols) {
    five.symbols.push_back({symbol.code, std::string(symbol.label)});
  }
  groups_.push_back(std::move(five));
}

std::vector<std::string> SymbolCatalog::symbolsToAsk(
    const std::vector<broker::ActiveSymbol>& listed) {
  std::vector<std::string> codes;
  for (const auto& symbol : listed) {
    if (symbol.market != kSyntheticMarket) continue;
    if (std::find(codes.begin(), codes.end(), symbol.symbol) == codes.end()) {
      codes.push_back(symbol.symbol);
    }
  }
  return codes;
}

SymbolCatalog SymbolCatalog::fromBroker(
    const std::vector<broker::ActiveSymbol>& listed,
    const std::map<std::string, std::vector<broker::OfferedContract>>& offered) {
  SymbolCatalog catalog;
  std::vector<SymbolGroup> groups;
  std::vector<std::string> seen;
  for (const auto& symbol : listed) {
    if (symbol.market != kSyntheticMarket) continue;
    auto offers = offered.find(symbol.symbol);
    if (offers == offered.end() || !offersEveryType(offers->second)) continue;
    // A symbol listed twice is shown once, as first listed.
    if (std::find(seen.begin(), seen.end(), symbol.symbol) != seen.end()) continue;
    seen.push_back(symbol.symbol);
    const std::string name = groupName(symbol);
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const SymbolGroup& g) { return g.name == name; });
    if (group == groups.end()) group = groups.insert(groups.end(), SymbolGroup{name, {}});
    group->symbols.push_back({.code = symbol.symbol,
                              .label = symbol.name.empty() ? symbol.symbol : symbol.name,
                              .closed = !symbol.exchangeOpen,
                              .suspended = symbol.tradingSuspended});
  }
  if (groups.empty()) return catalog;
  catalog.groups_ = std::move(groups);
  catalog.fromBroker_ = true;
  return catalog;
}

const CatalogSymbol* SymbolCatalog::find(std::string_view code) const {
  for (const auto& group : groups_) {
    for (const auto& symbol : group.symbols) {
      if (symbol.code == code) return &symbol;
    }
  }
  return nullptr;
}

std::optional<std::string> SymbolCatalog::refusal(std::string_view code) const {
  const CatalogSymbol* symbol = find(code);
  if (!symbol || symbol->tradable()) return std::nullopt;
  return symbol->label + (symbol->closed ? " is closed." : " is suspended.");
}

const std::string& SymbolCatalog::firstChoice() const {
  for (const auto& group : groups_) {
    for (const auto& symbol : group.symbols) {
      if (symbol.tradable()) return symbol.code;
    }
  }
  return groups_.front().symbols.front().code;
}

}  // namespace nalvor::trading
