#include "journal/statistics.h"

#include <algorithm>

namespace nalvor::journal {

void Statistics::add(double stake, const Settlement& settlement) {
  ++contracts;
  totalStake += stake;
  totalPayout += settlement.payout.value_or(0);
  profitLoss += settlement.profit.value_or(0);
  largestStake = std::max(largestStake, stake);
  if (settlement.status == "won") {
    ++won;
    currentLosingStreak = 0;
  } else {
    ++lost;
    ++currentLosingStreak;
    longestLosingStreak = std::max(longestLosingStreak, currentLosingStreak);
  }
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
