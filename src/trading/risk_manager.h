#pragma once
#include <memory>
#include <optional>

#include "platform/error.h"

namespace nalvor::trading {

// The risk settings. Plain values: every change makes a new record, handed whole to the manager.
// Nothing is validated; zero, negative and fractional values are used as given.
struct RiskConfig {
  bool useMartingale = false;
  double baseStake = 1;
  double martingaleMultiplier = 2;
  double maxStake = 50;
  int maxConsecutiveLosses = 5;
  double dailyLossLimit = 100;

  friend bool operator==(const RiskConfig&, const RiskConfig&) = default;
};

class StakePlan;

// A limit has been reached: automatic trading must stop. The message tells the trader which.
class RiskHalt : public Error {
 public:
  using Error::Error;
};

// Sizes the stake of the next automatic trade and halts trading at the loss limits. It keeps no
// halted state: every settled loss is judged afresh against the limits in force, so a halt repeats
// until a win or a raised limit lets trading go on. Money is never rounded.
//
// A stake plan, when set, replaces only the sizing (the martingale switch is then not read): every
// loss is counted for the breaker, and each stake the plan proposes is held to Max Stake.
class RiskManager {
 public:
  explicit RiskManager(RiskConfig config);
  ~RiskManager();
  // A copy holds a copy of the plan where it stands, so it can be run ahead of the original.
  RiskManager(const RiskManager& other);
  RiskManager& operator=(const RiskManager& other);
  RiskManager(RiskManager&&) noexcept;
  RiskManager& operator=(RiskManager&&) noexcept;

  // With a plan, a new base stake starts the plan again from its first step.
  void updateConfig(const RiskConfig& config);
  // None: the Risk Settings' own sizing. The stake goes back to the plan's first step; the loss
  // count and the loss total stay.
  void setPlan(std::unique_ptr<StakePlan> plan);
  const StakePlan* plan() const { return plan_.get(); }
  // `profit` is what the won contract made, when known. Throws RiskHalt only with a plan set,
  // when the plan's next stake exceeds Max Stake.
  void onWin(std::optional<double> profit = std::nullopt);
  // Throws RiskHalt when this loss reaches a limit; the fields stay as they stood at that moment.
  void onLoss(double amount);
  // The stake back to base and the plan back to its first step, as after a win.
  void returnToBaseStake();
  // The loss total of the trading day, rebuilt from the journal or cleared at the day's boundary.
  void setDailyLoss(double lostStakes) { dailyLoss_ = lostStakes; }
  double getNextStake() const { return currentStake_; }

  const RiskConfig& config() const { return config_; }
  int consecutiveLosses() const { return consecutiveLosses_; }
  double dailyLoss() const { return dailyLoss_; }

 private:
  RiskConfig config_;
  double currentStake_;
  int consecutiveLosses_ = 0;
  double dailyLoss_ = 0;
  std::unique_ptr<StakePlan> plan_;

  double firstStake() const;
  // The plan's next stake, or the halt it leads to.
  void takePlanStake(std::optional<double> next);
};

}  // namespace nalvor::trading
