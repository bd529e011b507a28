#include "trading/risk_manager.h"

#include "trading/stake_plan.h"

namespace nalvor::trading {

RiskManager::RiskManager(RiskConfig config) : config_(config), currentStake_(config.baseStake) {}

RiskManager::~RiskManager() = default;

RiskManager::RiskManager(const RiskManager& other)
    : config_(other.config_),
      currentStake_(other.currentStake_),
      consecutiveLosses_(other.consecutiveLosses_),
      dailyLoss_(other.dailyLoss_),
      plan_(other.plan_ ? other.plan_->clone() : nullptr) {}

RiskManager& RiskManager::operator=(const RiskManager& other) {
  if (this != &other) *this = RiskManager(other);
  return *this;
}

RiskManager::RiskManager(RiskManager&&) noexcept = default;
RiskManager& RiskManager::operator=(RiskManager&&) noexcept = default;

void RiskManager::updateConfig(const RiskConfig& config) {
  bool baseStakeChanged = config.baseStake != config_.baseStake;
  config_ = config;
  if (plan_) {
    plan_->updateConfig(config_);
    if (baseStakeChanged) returnToBaseStake();
    return;
  }
  // With martingale on, a progression is under way: a new base stake waits for the next win.
  if (!config_.useMartingale && baseStakeChanged) currentStake_ = config_.baseStake;
}

void RiskManager::setPlan(std::unique_ptr<StakePlan> plan) {
  plan_ = std::move(plan);
  if (plan_) plan_->updateConfig(config_);
  returnToBaseStake();
}

void RiskManager::returnToBaseStake() {
  if (plan_) plan_->reset();
  currentStake_ = firstStake();
}

double RiskManager::firstStake() const {
  return plan_ ? plan_->firstStake(config_.baseStake) : config_.baseStake;
}

void RiskManager::onWin(std::optional<double> profit) {
  consecutiveLosses_ = 0;
  if (!plan_) {
    currentStake_ = config_.baseStake;
    return;
  }
  // The stake proposed stands for the won contract's when the broker gave no profit.
  takePlanStake(plan_->afterWin(currentStake_, config_.baseStake, profit.value_or(currentStake_)));
}

void RiskManager::onLoss(double amount) {
  // The order of the tests decides which halt a loss raises: the loss total wins over the rest.
  dailyLoss_ += amount;
  if (dailyLoss_ >= config_.dailyLossLimit) {
    throw RiskHalt("Daily loss limit reached. Trading halted.");
  }
  if (!config_.useMartingale && !plan_) {
    currentStake_ = config_.baseStake;
    return;
  }
  consecutiveLosses_ += 1;
  if (consecutiveLosses_ >= config_.maxConsecutiveLosses) {
    throw RiskHalt("Circuit breaker: max consecutive losses reached.");
  }
  if (plan_) {
    takePlanStake(plan_->afterLoss(currentStake_, config_.baseStake, amount));
    return;
  }
  // The progression runs on the stake it proposed, whatever the lost contract's own stake was.
  double nextStake = currentStake_ * config_.martingaleMultiplier;
  if (nextStake > config_.maxStake) {
    throw RiskHalt("Next stake exceeds max stake. Trading halted.");
  }
  currentStake_ = nextStake;
}

void RiskManager::takePlanStake(std::optional<double> next) {
  if (!next) throw RiskHalt("Stake ladder finished. Trading halted.");
  if (*next > config_.maxStake) throw RiskHalt("Next stake exceeds max stake. Trading halted.");
  currentStake_ = *next;
}

}  // namespace nalvor::trading
