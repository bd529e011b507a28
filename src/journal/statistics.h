#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "journal/journal.h"
#include "platform/clock.h"

namespace nalvor::journal {

// The cumulative profit/loss once a contract has settled: one point of the equity curve.
struct EquityPoint {
  platform::WallTime settledAt;
  double profitLoss = 0;

  friend bool operator==(const EquityPoint&, const EquityPoint&) = default;
};

// The largest fall of the cumulative profit/loss from a running peak, the peak taken as 0 before
// the first contract. Of two falls equally deep the earlier stays.
struct Drawdown {
  double depth = 0;                            // how far it fell: 0 or more
  std::optional<platform::WallTime> peakAt;    // none: the start, before any contract
  std::optional<platform::WallTime> troughAt;  // none: the figures have not fallen yet

  friend bool operator==(const Drawdown&, const Drawdown&) = default;
};

// The figures of one session, over its settled contracts (a contract still open counts once it
// ends). The stake and payout totals are what was paid in and paid back; the profit/loss is the
// sum of the profits the broker reported.
struct Statistics {
  // The equity curve keeps this many of the latest points, about one a pixel of the card's curve
  // in the 1024-pixel window; the figures count every contract.
  static constexpr std::size_t kEquityPoints = 500;

  int contracts = 0;
  int won = 0;
  int lost = 0;
  double totalStake = 0;
  double totalPayout = 0;
  double profitLoss = 0;
  int currentLosingStreak = 0;
  int longestLosingStreak = 0;
  double largestStake = 0;
  double largestWin = 0;   // the largest profit above 0; 0 while none
  double largestLoss = 0;  // the most negative profit, as a negative amount; 0 while none
  // The step of the stake progression a contract was staked at: 1 plus the losses in a row
  // settled before it, as the martingale, the Custom Ladder and the losing-streak breaker count
  // them. The deepest reached; 0 while no contract has settled.
  int deepestLadderStep = 0;
  Drawdown largestDrawdown;
  std::vector<EquityPoint> equity;  // oldest first
  // The running peak the next fall is measured from, and when it was reached (none: the start).
  double peak = 0;
  std::optional<platform::WallTime> peakAt;

  // Counts one more settled contract, after those counted so far.
  void add(double stake, const Settlement& settlement);

  friend bool operator==(const Statistics&, const Statistics&) = default;
};

// Streaks, steps, the curve and its drawdown follow the order in which the contracts settled.
Statistics statisticsOf(const std::vector<Entry>& entries);

}  // namespace nalvor::journal
