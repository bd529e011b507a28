#include "journal/statistics.h"

#include <algorithm>

namespace nalvor::journal {

Statistics statisticsOf(const std::vector<Entry>& entries) {
  std::vector<const Entry*> settled;
  for (const auto& entry : entries) {
    if (entry.settlement) settled.push_back(&entry);
  }
  std::stable_sort(settled.begin(), settled.end(), [](const Entry* a, const Entry* b) {
    return a->settlement->settledAt < b->settlement->settledAt;
  });

  Statistics s;
  for (const Entry* entry : settled) {
    const auto& result = *entry->settlement;
    ++s.contracts;
    s.totalStake += entry->contract.stake;
    s.totalPayout += result.payout.value_or(0);
    s.profitLoss += result.profit.value_or(0);
    s.largestStake = std::max(s.largestStake, entry->contract.stake);
    if (result.status == "won") {
      ++s.won;
      s.currentLosingStreak = 0;
    } else {
      ++s.lost;
      ++s.currentLosingStreak;
      s.longestLosingStreak = std::max(s.longestLosingStreak, s.currentLosingStreak);
    }
  }
  return s;
}

}  // namespace nalvor::journal
