#include "trading/stake_plan.h"

#include <algorithm>
#include <array>

namespace nalvor::trading {

std::optional<double> DAlembertPlan::afterWin(double, double base, double) {
  units_ = std::max(1, units_ - 1);
  return base * units_;
}

std::optional<double> DAlembertPlan::afterLoss(double, double base, double) {
  units_ += 1;
  return base * units_;
}

std::optional<double> OscarsGrindPlan::afterWin(double stake, double base, double profit) {
  cycleProfit_ += profit;
  if (cycleProfit_ >= base) {
    cycleProfit_ = 0;
    return base;
  }
  // A payout below even money leaves a cycle a few cents short of its unit: staking only those
  // cents would be a stake the broker may refuse, so the stake stays at least one unit.
  double toFinish = base - cycleProfit_;
  return std::max(base, std::min(stake + base, toFinish));
}

std::optional<double> OscarsGrindPlan::afterLoss(double stake, double, double lost) {
  cycleProfit_ -= lost;
  return stake;
}

std::optional<double> ReverseMartingalePlan::afterWin(double stake, double base, double) {
  if (wins_ >= winsInRow_) {
    wins_ = 0;
    return base;
  }
  wins_ += 1;
  return stake * multiplier_;
}

std::optional<double> ReverseMartingalePlan::afterLoss(double, double base, double) {
  wins_ = 0;
  return base;
}

namespace {
constexpr std::array<int, 4> kOneThreeTwoSix{1, 3, 2, 6};
}

std::optional<double> OneThreeTwoSixPlan::afterWin(double, double base, double) {
  step_ = (step_ + 1) % static_cast<int>(kOneThreeTwoSix.size());
  return base * kOneThreeTwoSix[step_];
}

std::optional<double> OneThreeTwoSixPlan::afterLoss(double, double base, double) {
  step_ = 0;
  return base;
}

std::optional<double> CustomLadderPlan::afterWin(double, double, double) {
  step_ = 0;
  return steps_[step_];
}

std::optional<double> CustomLadderPlan::afterLoss(double, double, double) {
  if (step_ + 1 < steps_.size()) {
    step_ += 1;
  } else if (restarts_) {
    step_ = 0;
  } else {
    // The ladder stays on its last step: every further loss finds no next step either.
    return std::nullopt;
  }
  return steps_[step_];
}

std::optional<double> MartingaleAfterLossesPlan::afterWin(double, double base, double) {
  lossesInRow_ = 0;
  return base;
}

std::optional<double> MartingaleAfterLossesPlan::afterLoss(double stake, double base, double) {
  lossesInRow_ += 1;
  if (lossesInRow_ < losses_) return base;
  return stake * multiplier_;
}

std::unique_ptr<StakePlan> makeStakePlan(const MoneySettings& settings, const RiskConfig& risk) {
  switch (settings.plan) {
    case StakePlanKind::RiskSettings:
      return nullptr;
    case StakePlanKind::DAlembert:
      return std::make_unique<DAlembertPlan>();
    case StakePlanKind::OscarsGrind:
      return std::make_unique<OscarsGrindPlan>();
    case StakePlanKind::ReverseMartingale:
      return std::make_unique<ReverseMartingalePlan>(settings.reverseMartingaleWins,
                                                     risk.martingaleMultiplier);
    case StakePlanKind::OneThreeTwoSix:
      return std::make_unique<OneThreeTwoSixPlan>();
    case StakePlanKind::CustomLadder:
      if (settings.ladder.empty()) return nullptr;
      return std::make_unique<CustomLadderPlan>(settings.ladder, settings.ladderRestarts);
    case StakePlanKind::MartingaleAfterLosses:
      return std::make_unique<MartingaleAfterLossesPlan>(settings.martingaleAfterLosses,
                                                         risk.martingaleMultiplier);
  }
  return nullptr;
}

}  // namespace nalvor::trading
