#include "trading/ladder_preview.h"

#include <array>
#include <cstdio>
#include <utility>

namespace nalvor::trading {

LadderPreview previewLosingRun(const RiskManager& risk, std::optional<double> payoutRatio,
                               std::optional<double> balance, int maxSteps) {
  RiskManager run = risk;
  LadderPreview preview{{}, kPreviewLosses, std::nullopt, 0};
  double lost = 0;
  for (int loss = 1; loss <= kPreviewLosses; ++loss) {
    LadderStep step{loss, run.getNextStake(), 0, std::nullopt, std::nullopt, false, std::nullopt};
    if (payoutRatio) step.profitIfWon = step.stake * *payoutRatio - step.stake;
    if (balance) step.pastBalance = step.stake > *balance - lost;
    if (step.pastBalance && !preview.haltText) {
      preview.survives = loss - 1;
      preview.haltText = std::string(kBalanceStop);
      preview.lostAtHalt = lost;
    }
    lost += step.stake;
    step.lostSoFar = lost;
    if (balance) step.balanceAfter = *balance - lost;
    try {
      run.onLoss(step.stake);
    } catch (const RiskHalt& halt) {
      step.haltText = halt.what();
    }
    bool halts = step.haltText.has_value();
    if (halts && !preview.haltText) {
      preview.survives = loss - 1;
      preview.haltText = step.haltText;
      preview.lostAtHalt = lost;
    }
    if (loss <= maxSteps) preview.steps.push_back(std::move(step));
    if (halts) break;
  }
  return preview;
}

namespace {

std::string ordinal(int n) {
  std::string_view suffix = "th";
  if (n % 100 < 11 || n % 100 > 13) {
    if (n % 10 == 1) suffix = "st";
    if (n % 10 == 2) suffix = "nd";
    if (n % 10 == 3) suffix = "rd";
  }
  return std::to_string(n) + std::string(suffix);
}

std::string money(double amount) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.2f", amount < 0 ? -amount : amount);
  return std::string(amount < 0 ? "-$" : "$") + text.data();
}

std::string_view stopName(std::string_view haltText) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 5> names{{
      {"Daily loss limit reached. Trading halted.", "daily loss limit"},
      {"Circuit breaker: max consecutive losses reached.", "circuit breaker"},
      {"Next stake exceeds max stake. Trading halted.", "max stake"},
      {"Stake ladder finished. Trading halted.", "ladder end"},
      {kBalanceStop, "balance"},
  }};
  for (auto [text, name] : names) {
    if (text == haltText) return name;
  }
  return haltText;
}

}  // namespace

std::string survivalSummary(const LadderPreview& preview) {
  if (!preview.haltText) {
    return "Survives " + std::to_string(preview.survives) +
           " losses in a row or more; no limit halts it.";
  }
  std::string stop = " halts (" + std::string(stopName(*preview.haltText)) + ") with " +
                     money(preview.lostAtHalt) + " lost.";
  if (preview.survives == 0) return "The 1st loss" + stop;
  std::string losses = preview.survives == 1 ? " loss" : " losses";
  return "Survives " + std::to_string(preview.survives) + losses + " in a row; the " +
         ordinal(preview.survives + 1) + stop;
}

}  // namespace nalvor::trading
