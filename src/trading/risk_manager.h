#pragma once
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

// A limit has been reached: automatic trading must stop. The message tells the trader which.
class RiskHalt : public Error {
 public:
  using Error::Error;
};

// Sizes the stake of the next automatic trade and halts trading at the loss limits. It keeps no
// halted state: every settled loss is judged afresh against the limits in force, so a halt repeats
// until a win or a raised limit lets trading go on. Money is never rounded.
class RiskManager {
 public:
  explicit RiskManager(RiskConfig config);

  void updateConfig(const RiskConfig& config);
  void onWin();
  // Throws RiskHalt when this loss reaches a limit; the fields stay as they stood at that moment.
  void onLoss(double amount);
  double getNextStake() const { return currentStake_; }

  const RiskConfig& config() const { return config_; }
  int consecutiveLosses() const { return consecutiveLosses_; }
  double dailyLoss() const { return dailyLoss_; }

 private:
  RiskConfig config_;
  double currentStake_;
  int consecutiveLosses_ = 0;
  double dailyLoss_ = 0;
};

}  // namespace nalvor::trading
