#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/market.h"

namespace nalvor::sim {

// Everything the simulator sends goes out with sorted members, as the real broker's replies do.
using Doc = nlohmann::json;

// Money is kept in whole cents so that balances add up exactly, as the broker's do.
using Cents = std::int64_t;
std::string formatCents(Cents amount);  // "1.95", "-1.00"
Doc centsNumber(Cents amount);          // 1.95, 10000 (shortest form, no ".0")
Doc quoteNumber(double quote);          // 1419.5, 1420 (whole quotes without ".0")

// In the order of the terminal's list of contract types (trading/market.h).
enum class ContractType { Call, Put, DigitMatch, DigitDiff };
std::optional<ContractType> parseContractType(std::string_view code);
std::string_view contractTypeCode(ContractType type);
bool isDigitContract(ContractType type);

// Rise wins only on an exit strictly above the entry, fall only strictly below: a tie loses both.
// Digit contracts compare the last digit of the exit quote written with the index's decimals.
bool contractWins(ContractType type, double entryQuote, double exitQuote, int decimals, int digit);

// Payout priced as stake / (chance of winning + house edge), rounded down to the cent.
double winProbability(ContractType type);
Cents payoutForStake(ContractType type, Cents stake, double houseEdge);
Cents stakeForPayout(ContractType type, Cents payout, double houseEdge);

struct ContractTerms {
  ContractType type = ContractType::Call;
  std::size_t symbolIndex = 0;
  int ticks = 5;
  int digit = -1;  // the predicted digit of digit contracts
  Cents stake = 0;
  Cents payout = 0;
};

std::string longcode(const ContractTerms& terms, const SymbolSpec& symbol);
std::string shortcode(const ContractTerms& terms, const SymbolSpec& symbol,
                      std::int64_t purchaseEpoch);

enum class ContractStatus { Open, Won, Lost };
std::string_view statusText(ContractStatus status);

// One bought contract, from purchase to settlement. It lives on whatever happens to the
// connection that bought it.
struct Contract {
  std::int64_t contractId = 0;
  std::int64_t buyTransactionId = 0;
  std::int64_t sellTransactionId = 0;
  std::string accountId;
  std::string currency;
  std::int64_t appId = 0;
  ContractTerms terms;
  std::int64_t purchaseMs = 0;
  std::vector<Tick> ticks;  // entry tick first, exit tick last
  ContractStatus status = ContractStatus::Open;
  std::int64_t sellEpoch = 0;

  std::int64_t purchaseEpoch() const { return purchaseMs / 1000; }
  bool entered() const { return !ticks.empty(); }
  bool settled() const { return status != ContractStatus::Open; }
  Cents sellPrice() const { return status == ContractStatus::Won ? terms.payout : 0; }

  // Takes one tick of the contract's index: the first after purchase is the entry, the
  // `terms.ticks`-th after the entry is the exit. Returns true when this tick ended the contract.
  bool onTick(const Tick& tick, int decimals);
};

// How far a contract update goes: still running; expired but not yet sold (the broker may show
// the result already, or still "open"); sold, the terminal update.
enum class UpdateStage { Running, ExpiredOpen, ExpiredWithResult, Sold };

// The `proposal_open_contract` object for a contract: money and spots as strings, flags as 0/1.
Doc contractUpdate(const Contract& contract, const SymbolSpec& symbol, const Tick& current,
                   UpdateStage stage);

}  // namespace nalvor::sim
