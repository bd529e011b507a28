#include <cmath>

#include "replay/replay.h"
#include "sim/contract.h"
#include "sim/exchange.h"

namespace nalvor::replay {

double expectedLossPerUnit(double winProbability, double payoutRatio) {
  return 1.0 - winProbability * (1.0 + payoutRatio);
}

ContractOdds contractOdds(const TradingSettings& settings) {
  auto type = sim::parseContractType(settings.contractType);
  if (!type) return {};
  // The broker prices each stake to the cent: the ratio is read off the payout it would quote.
  auto stake = static_cast<sim::Cents>(std::llround(settings.stake * 100));
  if (stake <= 0) stake = 100;
  auto payout = sim::payoutForStake(*type, stake, sim::ExchangeOptions{}.houseEdge);
  return {sim::winProbability(*type),
          static_cast<double>(payout) / static_cast<double>(stake) - 1.0};
}

}  // namespace nalvor::replay
