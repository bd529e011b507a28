#include "sim/contract.h"

#include <cmath>

#include "trading/market.h"

namespace nalvor::sim {
namespace {

constexpr double kSecondsPerYear = 365.0 * 24 * 3600;

// The enumerators are positions in the terminal's list of contract types; the rules below are
// written for the codes at those positions.
constexpr std::string_view kindCode(ContractType type) {
  return trading::kContractKinds[static_cast<std::size_t>(type)].code;
}
static_assert(trading::kContractKinds.size() == 4);
static_assert(kindCode(ContractType::Call) == "CALL" && kindCode(ContractType::Put) == "PUT" &&
              kindCode(ContractType::DigitMatch) == "DIGITMATCH" &&
              kindCode(ContractType::DigitDiff) == "DIGITDIFF");

double normalCdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }

// What the contract is worth now, as a share of its payout: the chance that it wins from here.
double currentValueShare(const Contract& contract, const SymbolSpec& symbol, const Tick& current) {
  const auto& terms = contract.terms;
  if (contract.settled()) return contract.status == ContractStatus::Won ? 1.0 : 0.0;
  if (isDigitContract(terms.type) || !contract.entered()) return winProbability(terms.type);
  int left = terms.ticks - static_cast<int>(contract.ticks.size() - 1);
  double entry = contract.ticks.front().quote;
  double sigma =
      symbol.annualVolatility *
      std::sqrt(left * (static_cast<double>(symbol.tickIntervalMs) / 1000.0) / kSecondsPerYear);
  double distance = std::log(current.quote / entry) / sigma;
  return terms.type == ContractType::Call ? normalCdf(distance) : normalCdf(-distance);
}

}  // namespace

std::string formatCents(Cents amount) {
  std::string sign = amount < 0 ? "-" : "";
  Cents magnitude = amount < 0 ? -amount : amount;
  std::string cents = std::to_string(magnitude % 100);
  if (cents.size() < 2) cents.insert(0, "0");
  return sign + std::to_string(magnitude / 100) + "." + cents;
}

Doc centsNumber(Cents amount) {
  if (amount % 100 == 0) return Doc(amount / 100);
  return Doc(static_cast<double>(amount) / 100.0);
}

Doc quoteNumber(double quote) {
  if (std::trunc(quote) == quote && std::fabs(quote) < 9e15)
    return Doc(static_cast<std::int64_t>(quote));
  return Doc(quote);
}

std::optional<ContractType> parseContractType(std::string_view code) {
  for (std::size_t i = 0; i < trading::kContractKinds.size(); ++i) {
    if (code == trading::kContractKinds[i].code) return static_cast<ContractType>(i);
  }
  return std::nullopt;
}

std::string_view contractTypeCode(ContractType type) { return kindCode(type); }

bool isDigitContract(ContractType type) {
  return trading::kContractKinds[static_cast<std::size_t>(type)].digit;
}

bool contractWins(ContractType type, double entryQuote, double exitQuote, int decimals, int digit) {
  // Compared in whole pips: two quotes that print alike are equal, whatever the doubles say.
  std::int64_t entry = quotePips(entryQuote, decimals);
  std::int64_t exit = quotePips(exitQuote, decimals);
  switch (type) {
    case ContractType::Call:
      return exit > entry;
    case ContractType::Put:
      return exit < entry;
    case ContractType::DigitMatch:
      return lastDigit(exitQuote, decimals) == digit;
    case ContractType::DigitDiff:
      return lastDigit(exitQuote, decimals) != digit;
  }
  return false;
}

double winProbability(ContractType type) {
  switch (type) {
    case ContractType::Call:
    case ContractType::Put:
      return 0.5;
    case ContractType::DigitMatch:
      return 0.1;
    case ContractType::DigitDiff:
      return 0.9;
  }
  return 0.5;
}

Cents payoutForStake(ContractType type, Cents stake, double houseEdge) {
  return static_cast<Cents>(
      std::floor(static_cast<double>(stake) / (winProbability(type) + houseEdge) + 1e-9));
}

Cents stakeForPayout(ContractType type, Cents payout, double houseEdge) {
  return static_cast<Cents>(
      std::ceil(static_cast<double>(payout) * (winProbability(type) + houseEdge) - 1e-9));
}

std::string longcode(const ContractTerms& terms, const SymbolSpec& symbol) {
  std::string after = " after " + std::to_string(terms.ticks) + " ticks";
  switch (terms.type) {
    case ContractType::Call:
      return "Win payout if " + symbol.displayName + after + " is strictly higher than entry spot.";
    case ContractType::Put:
      return "Win payout if " + symbol.displayName + after + " is strictly lower than entry spot.";
    case ContractType::DigitMatch:
      return "Win payout if the last digit of " + symbol.displayName + " is " +
             std::to_string(terms.digit) + after + ".";
    case ContractType::DigitDiff:
      return "Win payout if the last digit of " + symbol.displayName + " is not " +
             std::to_string(terms.digit) + after + ".";
  }
  return {};
}

std::string shortcode(const ContractTerms& terms, const SymbolSpec& symbol,
                      std::int64_t purchaseEpoch) {
  std::string barrier = isDigitContract(terms.type) ? std::to_string(terms.digit) : "S0P";
  return std::string(contractTypeCode(terms.type)) + "_" + symbol.symbol + "_" +
         formatCents(terms.payout) + "_" + std::to_string(purchaseEpoch) + "_" +
         std::to_string(terms.ticks) + "T_" + barrier + "_0";
}

std::string_view statusText(ContractStatus status) {
  switch (status) {
    case ContractStatus::Open:
      return "open";
    case ContractStatus::Won:
      return "won";
    case ContractStatus::Lost:
      return "lost";
  }
  return "open";
}

bool Contract::onTick(const Tick& tick, int decimals) {
  if (settled()) return false;
  if (!entered()) {
    if (tick.epoch * 1000 <= purchaseMs) return false;
    ticks.push_back(tick);
    return false;
  }
  ticks.push_back(tick);
  if (static_cast<int>(ticks.size()) - 1 < terms.ticks) return false;
  bool won =
      contractWins(terms.type, ticks.front().quote, ticks.back().quote, decimals, terms.digit);
  status = won ? ContractStatus::Won : ContractStatus::Lost;
  sellEpoch = tick.epoch;
  return true;
}

Doc contractUpdate(const Contract& contract, const SymbolSpec& symbol, const Tick& current,
                   UpdateStage stage) {
  const auto& terms = contract.terms;
  const int decimals = symbol.decimals;
  const bool expired = stage != UpdateStage::Running;
  const Tick& spot = expired ? contract.ticks.back() : current;
  Cents bid = static_cast<Cents>(
      std::llround(static_cast<double>(terms.payout) * currentValueShare(contract, symbol, spot)));
  Cents profit = bid - terms.stake;

  Doc update;
  update["contract_id"] = contract.contractId;
  update["contract_type"] = contractTypeCode(terms.type);
  update["currency"] = contract.currency;
  update["underlying_symbol"] = symbol.symbol;
  update["buy_price"] = formatCents(terms.stake);
  update["payout"] = formatCents(terms.payout);
  update["bid_price"] = formatCents(bid);
  update["profit"] = formatCents(profit);
  update["profit_percentage"] =
      std::round(static_cast<double>(profit) * 10000.0 / static_cast<double>(terms.stake)) / 100.0;
  update["current_spot"] = formatQuote(spot.quote, decimals);
  update["current_spot_time"] = spot.epoch;
  update["date_start"] = contract.purchaseEpoch();
  update["purchase_time"] = contract.purchaseEpoch();
  update["tick_count"] = terms.ticks;
  update["longcode"] = longcode(terms, symbol);
  update["shortcode"] = shortcode(terms, symbol, contract.purchaseEpoch());
  update["is_valid_to_sell"] = 0;
  update["validation_error"] = "Resale of this contract is not offered.";
  if (isDigitContract(terms.type)) {
    update["barrier"] = std::to_string(terms.digit);
  } else if (contract.entered()) {
    update["barrier"] = formatQuote(contract.ticks.front().quote, decimals);
  }
  if (contract.entered()) {
    update["entry_spot"] = formatQuote(contract.ticks.front().quote, decimals);
    update["entry_spot_time"] = contract.ticks.front().epoch;
  }
  Doc stream = Doc::array();
  for (const auto& tick : contract.ticks) {
    stream.push_back({{"epoch", tick.epoch},
                      {"tick", quoteNumber(tick.quote)},
                      {"tick_display_value", formatQuote(tick.quote, decimals)}});
  }
  update["tick_stream"] = std::move(stream);
  update["transaction_ids"] = {{"buy", contract.buyTransactionId}};

  update["is_expired"] = expired ? 1 : 0;
  update["is_settleable"] = expired ? 1 : 0;
  update["is_sold"] = stage == UpdateStage::Sold ? 1 : 0;
  update["status"] = stage == UpdateStage::Running || stage == UpdateStage::ExpiredOpen
                         ? "open"
                         : statusText(contract.status);
  if (expired) {
    update["exit_spot"] = formatQuote(contract.ticks.back().quote, decimals);
    update["exit_spot_time"] = contract.ticks.back().epoch;
    update["date_expiry"] = contract.ticks.back().epoch;
  }
  if (stage == UpdateStage::Sold) {
    update["sell_price"] = formatCents(contract.sellPrice());
    update["sell_time"] = contract.sellEpoch;
    update["date_settlement"] = contract.sellEpoch;
    update["transaction_ids"]["sell"] = contract.sellTransactionId;
  }
  return update;
}

}  // namespace nalvor::sim
