// The symbol choice made from the broker's list: what is kept, how it is grouped and named, what
// cannot be traded, and when the five volatility indices stand in for the list.
#include "trading/symbol_catalog.h"

#include <gtest/gtest.h>

namespace nalvor::trading {
namespace {

using broker::ActiveSymbol;
using broker::OfferedContract;
using Offers = std::map<std::string, std::vector<OfferedContract>>;

ActiveSymbol synthetic(std::string code, std::string name,
                       std::string submarketName = "Continuous Indices") {
  return {.symbol = std::move(code),
          .name = std::move(name),
          .market = "synthetic_index",
          .submarket = "random_index",
          .submarketName = std::move(submarketName),
          .subgroupName = "Synthetics"};
}

// What the broker offers on an index that trades the terminal's four contracts over 1 to 10 ticks.
std::vector<OfferedContract> everyType() {
  std::vector<OfferedContract> offers;
  for (const auto& [type, category] :
       {std::pair{"CALL", "callput"}, std::pair{"PUT", "callput"},
        std::pair{"DIGITMATCH", "digits"}, std::pair{"DIGITDIFF", "digits"}}) {
    offers.push_back({type, category, "tick", 1, 10});
  }
  return offers;
}

Offers offeredOn(std::initializer_list<const char*> codes) {
  Offers offers;
  for (const char* code : codes) offers[code] = everyType();
  return offers;
}

const SymbolGroup kFive = {"",
                           {{"R_10", "Volatility 10"},
                            {"R_25", "Volatility 25"},
                            {"R_50", "Volatility 50"},
                            {"R_75", "Volatility 75"},
                            {"R_100", "Volatility 100"}}};

TEST(SymbolCatalog, TheFiveStandInWhenNothingOfTheBrokersListIsLeft) {
  auto without = [](const char* type) {
    auto offers = everyType();
    std::erase_if(offers, [&](const OfferedContract& c) { return c.contractType == type; });
    return offers;
  };
  auto bounded = [](std::optional<int> min, std::optional<int> max) {
    auto offers = everyType();
    for (auto& offer : offers) {
      offer.minTicks = min;
      offer.maxTicks = max;
    }
    return offers;
  };
  auto expiring = [](const char* expiry) {
    auto offers = everyType();
    for (auto& offer : offers) offer.expiryType = expiry;
    return offers;
  };
  ActiveSymbol forex{.symbol = "frxEURUSD", .name = "EUR/USD", .market = "forex"};
  const struct Case {
    const char* what;
    std::vector<ActiveSymbol> listed;
    Offers offered;
  } cases[] = {
      {"an empty list", {}, {}},
      {"no synthetic index", {forex}, {{"frxEURUSD", everyType()}}},
      {"offers not read", {synthetic("1HZ10V", "Volatility 10 (1s) Index")}, {}},
      {"no Digit Differ",
       {synthetic("1HZ10V", "Volatility 10 (1s) Index")},
       {{"1HZ10V", without("DIGITDIFF")}}},
      {"no Fall", {synthetic("1HZ10V", "Volatility 10 (1s) Index")}, {{"1HZ10V", without("PUT")}}},
      {"no five ticks: at most three",
       {synthetic("1HZ10V", "Volatility 10 (1s) Index")},
       {{"1HZ10V", bounded(1, 3)}}},
      {"no five ticks: at least six",
       {synthetic("1HZ10V", "Volatility 10 (1s) Index")},
       {{"1HZ10V", bounded(6, 10)}}},
      {"not ended by ticks",
       {synthetic("1HZ10V", "Volatility 10 (1s) Index")},
       {{"1HZ10V", expiring("intraday")}}},
  };
  EXPECT_FALSE(SymbolCatalog().fromBroker());
  EXPECT_EQ(SymbolCatalog().groups(), std::vector<SymbolGroup>{kFive});
  for (const auto& c : cases) {
    auto catalog = SymbolCatalog::fromBroker(c.listed, c.offered);
    EXPECT_FALSE(catalog.fromBroker()) << c.what;
    EXPECT_EQ(catalog.groups(), std::vector<SymbolGroup>{kFive}) << c.what;
    EXPECT_EQ(catalog.firstChoice(), "R_10") << c.what;
  }
  // Bounds the broker leaves out do not count against a contract that ends after ticks.
  EXPECT_TRUE(SymbolCatalog::fromBroker({synthetic("1HZ10V", "Volatility 10 (1s) Index")},
                                        {{"1HZ10V", bounded(std::nullopt, std::nullopt)}})
                  .fromBroker());
}

TEST(SymbolCatalog, GroupsAndNamesTheSymbolsAsTheBrokerDoesInItsOrder) {
  ActiveSymbol nameless = synthetic("1HZ25V", "");
  ActiveSymbol bySubgroup = synthetic("RDBULL", "Bull Market Index", "");
  ActiveSymbol forex{.symbol = "frxEURUSD", .name = "EUR/USD", .market = "forex"};
  std::vector<ActiveSymbol> listed = {
      synthetic("1HZ10V", "Volatility 10 (1s) Index"),
      synthetic("JD10", "Jump 10 Index", "Jump Indices"),
      forex,
      synthetic("R_10", "Volatility 10 Index"),
      synthetic("CRASH500", "Crash 500 Index", "Crash/Boom Indices"),
      nameless,
      bySubgroup,
      synthetic("R_10", "Volatility 10 Index again"),
  };
  EXPECT_EQ(SymbolCatalog::symbolsToAsk(listed),
            (std::vector<std::string>{"1HZ10V", "JD10", "R_10", "CRASH500", "1HZ25V", "RDBULL"}));
  // The crash index offers other contracts: it is not asked about a second time, nor listed.
  auto offered = offeredOn({"1HZ10V", "JD10", "R_10", "1HZ25V", "RDBULL", "frxEURUSD"});
  offered["CRASH500"] = {{"MULTUP", "multiplier", "intraday"}};
  auto catalog = SymbolCatalog::fromBroker(listed, offered);
  EXPECT_TRUE(catalog.fromBroker());
  EXPECT_EQ(catalog.groups(), (std::vector<SymbolGroup>{
                                  {"Continuous Indices",
                                   {{"1HZ10V", "Volatility 10 (1s) Index"},
                                    {"R_10", "Volatility 10 Index"},
                                    {"1HZ25V", "1HZ25V"}}},
                                  {"Jump Indices", {{"JD10", "Jump 10 Index"}}},
                                  {"Synthetics", {{"RDBULL", "Bull Market Index"}}},
                              }));
  EXPECT_EQ(catalog.find("R_100"), nullptr);
  EXPECT_EQ(catalog.find("frxEURUSD"), nullptr);
  EXPECT_EQ(catalog.firstChoice(), "1HZ10V");
}

TEST(SymbolCatalog, ClosedAndSuspendedMarketsAreListedAndCannotBeTraded) {
  auto closed = synthetic("1HZ10V", "Volatility 10 (1s) Index");
  closed.exchangeOpen = false;
  auto suspended = synthetic("R_25", "Volatility 25 Index");
  suspended.tradingSuspended = true;
  auto both = synthetic("1HZ50V", "Volatility 50 (1s) Index");
  both.exchangeOpen = false;
  both.tradingSuspended = true;
  auto catalog = SymbolCatalog::fromBroker(
      {closed, suspended, both, synthetic("R_100", "Volatility 100 Index")},
      offeredOn({"1HZ10V", "R_25", "1HZ50V", "R_100"}));
  const struct Case {
    const char* code;
    bool closed;
    bool suspended;
    std::optional<std::string> refusal;
  } cases[] = {
      {"1HZ10V", true, false, "Volatility 10 (1s) Index is closed."},
      {"R_25", false, true, "Volatility 25 Index is suspended."},
      {"1HZ50V", true, true, "Volatility 50 (1s) Index is closed."},
      {"R_100", false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto* symbol = catalog.find(c.code);
    ASSERT_NE(symbol, nullptr) << c.code;
    EXPECT_EQ(symbol->closed, c.closed) << c.code;
    EXPECT_EQ(symbol->suspended, c.suspended) << c.code;
    EXPECT_EQ(symbol->tradable(), !c.refusal) << c.code;
    EXPECT_EQ(catalog.refusal(c.code), c.refusal) << c.code;
  }
  // The broker says why a symbol it does not list is refused.
  EXPECT_EQ(catalog.refusal("R_10"), std::nullopt);
  EXPECT_EQ(catalog.firstChoice(), "R_100");

  // Nothing that can be traded: the first listed is still the one shown.
  auto allClosed = SymbolCatalog::fromBroker({closed}, offeredOn({"1HZ10V"}));
  EXPECT_TRUE(allClosed.fromBroker());
  EXPECT_EQ(allClosed.firstChoice(), "1HZ10V");
}

}  // namespace
}  // namespace nalvor::trading
