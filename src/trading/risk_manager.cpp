#include "trading/risk_manager.h"

namespace nalvor::trading {

RiskManager::RiskManager(RiskConfig config) : config_(config), currentStake_(config.baseStake) {}

void RiskManager::updateConfig(const RiskConfig& config) {
  bool baseStakeChanged = config.baseStake != config_.baseStake;
  config_ = config;
  // With martingale on, a progression is under way: a new base stake waits for the next win.
  if (!config_.useMartingale && baseStakeChanged) currentStake_ = config_.baseStake;
}

void RiskManager::onWin() {
  consecutiveLosses_ = 0;
  currentStake_ = config_.baseStake;
}

void RiskManager::onLoss(double amount) {
  // The order of the tests decides which halt a loss raises: the loss total wins over the rest.
  dailyLoss_ += amount;
  if (dailyLoss_ >= config_.dailyLossLimit) {
    throw RiskHalt("Daily loss limit reached. Trading halted.");
  }
  if (!config_.useMartingale) {
    currentStake_ = config_.baseStake;
    return;
  }
  consecutiveLosses_ += 1;
  if (consecutiveLosses_ >= config_.maxConsecutiveLosses) {
    throw RiskHalt("Circuit breaker: max consecutive losses reached.");
  }
  // The progression runs on the stake it proposed, whatever the lost contract's own stake was.
  double nextStake = currentStake_ * config_.martingaleMultiplier;
  if (nextStake > config_.maxStake) {
    throw RiskHalt("Next stake exceeds max stake. Trading halted.");
  }
  currentStake_ = nextStake;
}

}  // namespace nalvor::trading
