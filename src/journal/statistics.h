#pragma once
#include <vector>

#include "journal/journal.h"

namespace nalvor::journal {

// The figures of one session, over its settled contracts (a contract still open counts once it
// ends). The stake and payout totals are what was paid in and paid back; the profit/loss is the
// sum of the profits the broker reported.
struct Statistics {
  int contracts = 0;
  int won = 0;
  int lost = 0;
  double totalStake = 0;
  double totalPayout = 0;
  double profitLoss = 0;
  int currentLosingStreak = 0;
  int longestLosingStreak = 0;
  double largestStake = 0;

  // Counts one more settled contract, after those counted so far.
  void add(double stake, const Settlement& settlement);

  friend bool operator==(const Statistics&, const Statistics&) = default;
};

// Streaks follow the order in which the contracts settled.
Statistics statisticsOf(const std::vector<Entry>& entries);

}  // namespace nalvor::journal
