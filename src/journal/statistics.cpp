#include "journal/statistics.h"

#include <algorithm>

namespace nalvor::journal {

void Statistics::add(double stake, const Settlement& settlement) {
  ++contracts;
  totalStake += stake;
  totalPayout += settlement.payout.value_or(0);
  const double profit = settlement.profit.value_or(0);
  profitLoss += profit;
  largestStake = std::max(largestStake, stake);
  largestWin = std::max(largestWin, profit);
  largestLoss = std::min(largestLoss, profit);
  // Staked after the losses in a row counted so far.
  deepestLadderStep = std::max(deepestLadderStep, currentLosingStreak + 1);
  if (settlement.status == "won") {
    ++won;
    currentLosingStreak = 0;
  } else {
    ++lost;
    ++currentLosingStreak;
    longestLosingStreak = std::max(longestLosingStreak, currentLosingStreak);
  }

  if (profitLoss > peak) {
    peak = profitLoss;
    peakAt = settlement.settledAt;
  } else if (peak - profitLoss > largestDrawdown.depth) {
    largestDrawdown = {
        .depth = peak - profitLoss, .peakAt = peakAt, .troughAt = settlement.settledAt};
  }
  // A long session keeps its latest stretch; the figures above still count the whole session.
  if (equity.size() == kEquityPoints) equity.erase(equity.begin());
  equity.push_back({settlement.settledAt, profitLoss});
}

Statistics statisticsOf(const std::vector<Entry>& entries) {
  std::vector<const Entry*> settled;
  for (const auto& entry : entries) {
    if (entry.settlement) settled.push_back(&entry);
  }
  std::stable_sort(settled.begin(), settled.end(), [](const Entry* a, const Entry* b) {
    return a->settlement->settledAt < b->settlement->settledAt;
  });

  Statistics s;
  for (const Entry* entry : settled) s.add(entry->contract.stake, *entry->settlement);
  return s;
}

}  // namespace nalvor::journal
