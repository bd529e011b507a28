#pragma once
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "trading/money_settings.h"
#include "trading/risk_manager.h"

namespace nalvor::trading {

// A way of sizing the next automatic stake from the results so far, in place of the Risk
// Settings' own flat or martingale sizing. A plan only proposes stakes: the risk manager holding
// it keeps Max Stake, the losing-streak breaker and the daily loss limit for every plan.
class StakePlan {
 public:
  virtual ~StakePlan() = default;
  virtual std::unique_ptr<StakePlan> clone() const = 0;
  virtual std::string_view name() const = 0;
  // The stake the plan starts from, and returns to after reset(): the base stake unless the plan
  // has stakes of its own.
  virtual double firstStake(double base) const { return base; }
  // The stake after a win / a loss, given the stake just proposed and the base stake. No value:
  // the plan has no next step (a Custom Ladder ending in a halt).
  virtual std::optional<double> afterWin(double stake, double base, double profit) = 0;
  virtual std::optional<double> afterLoss(double stake, double base, double lost) = 0;
  virtual void reset() = 0;
  // The Risk Settings changed; plans that size by the martingale multiplier follow it.
  virtual void updateConfig(const RiskConfig&) {}
};

// A plan's copy, with the steps it has taken so far (the losing run is previewed on a copy).
template <typename Plan>
class CopyablePlan : public StakePlan {
 public:
  std::unique_ptr<StakePlan> clone() const override {
    return std::make_unique<Plan>(static_cast<const Plan&>(*this));
  }
};

// +1 unit after a loss, -1 unit after a win, never below one unit; the unit is the base stake.
class DAlembertPlan : public CopyablePlan<DAlembertPlan> {
 public:
  std::string_view name() const override { return "D'Alembert"; }
  std::optional<double> afterWin(double stake, double base, double profit) override;
  std::optional<double> afterLoss(double stake, double base, double lost) override;
  void reset() override { units_ = 1; }

 private:
  int units_ = 1;
};

// Cycles that each aim at one unit (the base stake) of profit. A loss keeps the stake; a win
// raises it by a unit, but never beyond what would finish the cycle, and never below one unit.
class OscarsGrindPlan : public CopyablePlan<OscarsGrindPlan> {
 public:
  std::string_view name() const override { return "Oscar's Grind"; }
  std::optional<double> afterWin(double stake, double base, double profit) override;
  std::optional<double> afterLoss(double stake, double base, double lost) override;
  void reset() override { cycleProfit_ = 0; }

 private:
  double cycleProfit_ = 0;
};

// Multiplies the stake after each win (the Risk Settings' multiplier) and takes the profit back
// to the base stake at the N-th win in a row; a loss goes back to the base stake.
class ReverseMartingalePlan : public CopyablePlan<ReverseMartingalePlan> {
 public:
  ReverseMartingalePlan(int winsInRow, double multiplier)
      : winsInRow_(winsInRow), multiplier_(multiplier) {}
  std::string_view name() const override { return "Reverse Martingale"; }
  std::optional<double> afterWin(double stake, double base, double profit) override;
  std::optional<double> afterLoss(double stake, double base, double lost) override;
  void reset() override { wins_ = 0; }
  void updateConfig(const RiskConfig& config) override {
    multiplier_ = config.martingaleMultiplier;
  }

 private:
  int winsInRow_;
  double multiplier_;
  int wins_ = 0;
};

// Stakes of 1, 3, 2 and 6 units, one step further at each win; a loss, or a win at 6 units,
// goes back to 1 unit.
class OneThreeTwoSixPlan : public CopyablePlan<OneThreeTwoSixPlan> {
 public:
  std::string_view name() const override { return "1-3-2-6"; }
  std::optional<double> afterWin(double stake, double base, double profit) override;
  std::optional<double> afterLoss(double stake, double base, double lost) override;
  void reset() override { step_ = 0; }

 private:
  int step_ = 0;
};

// The trader's own stakes: a loss moves to the next step, a win back to the first. Past the
// last step the ladder either starts again or has no next step.
class CustomLadderPlan : public CopyablePlan<CustomLadderPlan> {
 public:
  // `steps` holds at least one stake.
  CustomLadderPlan(std::vector<double> steps, bool restarts)
      : steps_(std::move(steps)), restarts_(restarts) {}
  std::string_view name() const override { return "Custom Ladder"; }
  double firstStake(double) const override { return steps_.front(); }
  std::optional<double> afterWin(double stake, double base, double profit) override;
  std::optional<double> afterLoss(double stake, double base, double lost) override;
  void reset() override { step_ = 0; }

 private:
  std::vector<double> steps_;
  bool restarts_;
  std::size_t step_ = 0;
};

// The base stake through the first k-1 losses in a row; from the k-th on each loss multiplies
// the stake (the Risk Settings' multiplier). A win goes back to the base stake.
class MartingaleAfterLossesPlan : public CopyablePlan<MartingaleAfterLossesPlan> {
 public:
  MartingaleAfterLossesPlan(int losses, double multiplier)
      : losses_(losses), multiplier_(multiplier) {}
  std::string_view name() const override { return "Martingale After k Losses"; }
  std::optional<double> afterWin(double stake, double base, double profit) override;
  std::optional<double> afterLoss(double stake, double base, double lost) override;
  void reset() override { lossesInRow_ = 0; }
  void updateConfig(const RiskConfig& config) override {
    multiplier_ = config.martingaleMultiplier;
  }

 private:
  int losses_;
  double multiplier_;
  int lossesInRow_ = 0;
};

// None for StakePlanKind::RiskSettings (the risk manager's own flat/martingale sizing), and for
// a Custom Ladder with no step, which the card refuses before it gets here.
std::unique_ptr<StakePlan> makeStakePlan(const MoneySettings& settings, const RiskConfig& risk);

}  // namespace nalvor::trading
