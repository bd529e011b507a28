#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trading/risk_manager.h"

namespace nalvor::trading {

// One loss of a simulated losing run.
struct LadderStep {
  int loss;  // 1 for the run's first loss
  double stake;
  double lostSoFar;                   // this loss included
  std::optional<double> profitIfWon;  // at the payout given; none when it is unknown
  std::optional<double> balanceAfter;
  bool pastBalance;  // the stake exceeds the balance left before it: the broker would refuse it
  std::optional<std::string> haltText;  // the halt this loss raises
};

struct LadderPreview {
  std::vector<LadderStep> steps;
  // Losses in a row after which trading goes on; the next one stops the run.
  int survives;
  // What stops the run: a halt's text, kBalanceStop, or none when nothing stops it.
  std::optional<std::string> haltText;
  // Lost when the run stops, the halting loss included (a stake the balance cannot cover is
  // never bought, so it is not).
  double lostAtHalt;
};

// The run's stop when the balance left cannot cover the next stake.
inline constexpr std::string_view kBalanceStop = "The balance cannot cover the next stake.";

// The losses simulated; the run goes on past the rows shown to find what stops it.
inline constexpr int kPreviewLosses = 1000;

// A losing run from where `risk` stands now, through a copy of it, so the stakes and the halt are
// those trading would meet. `payoutRatio` is the payout per dollar staked (1.95: a win of stake 1
// pays 1.95, a profit of 0.95). At most `maxSteps` rows are kept.
LadderPreview previewLosingRun(const RiskManager& risk, std::optional<double> payoutRatio,
                               std::optional<double> balance, int maxSteps = 30);

// "Survives 5 losses in a row; the 6th halts (circuit breaker) with $31.00 lost."
std::string survivalSummary(const LadderPreview& preview);

}  // namespace nalvor::trading
