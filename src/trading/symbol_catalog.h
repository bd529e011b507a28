#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker_client.h"

namespace nalvor::trading {

// How many ticks every contract of the terminal lasts.
inline constexpr int kContractTicks = 5;

// One symbol of the choice: its code, the name it is shown by, and whether the broker says its
// market is closed or its trading suspended (it is listed, and cannot be traded).
struct CatalogSymbol {
  std::string code;
  std::string label;
  bool closed = false;
  bool suspended = false;
  bool tradable() const { return !closed && !suspended; }
  bool operator==(const CatalogSymbol&) const = default;
};

// Symbols the broker files together, under the broker's name for them; the fallback list's one
// group has no name.
struct SymbolGroup {
  std::string name;
  std::vector<CatalogSymbol> symbols;
  bool operator==(const SymbolGroup&) const = default;
};

// The symbols the terminal offers to trade. It starts as the five volatility indices of
// market.json under their labels, and becomes the broker's list once that has been read: the
// synthetic indices on which the broker offers every contract type of the terminal (Rise/Fall and
// Digit Match/Differ) over five ticks, grouped and named as the broker groups and names them, in
// the broker's order. A list from which nothing is left is no list: the five stay.
class SymbolCatalog {
 public:
  // The five of market.json.
  SymbolCatalog();

  // The symbols whose offered contracts decide whether they are listed: the synthetic indices.
  static std::vector<std::string> symbolsToAsk(const std::vector<broker::ActiveSymbol>& listed);
  // The broker's list, with the contracts offered on each of `symbolsToAsk` (a symbol missing
  // from `offered` is left out).
  static SymbolCatalog fromBroker(
      const std::vector<broker::ActiveSymbol>& listed,
      const std::map<std::string, std::vector<broker::OfferedContract>>& offered);

  // Whether this is the broker's list rather than the five.
  bool fromBroker() const { return fromBroker_; }
  const std::vector<SymbolGroup>& groups() const { return groups_; }
  const CatalogSymbol* find(std::string_view code) const;
  // Why a trade on `code` cannot be made now ("Volatility 10 (1s) Index is closed."); none when it
  // can, or when the symbol is not listed (the broker then says why).
  std::optional<std::string> refusal(std::string_view code) const;
  // The first symbol listed that can be traded, or else the first listed.
  const std::string& firstChoice() const;

  bool operator==(const SymbolCatalog&) const = default;

 private:
  std::vector<SymbolGroup> groups_;
  bool fromBroker_ = false;
};

}  // namespace nalvor::trading
