#include "trading/protections.h"

#include <charconv>
#include <cstdio>

namespace nalvor::trading {

namespace {

// Money as the terminal writes stakes: the shortest plain decimal, no exponent.
std::string plainAmount(double amount) {
  if (amount == 0) return "0";
  char buffer[400];  // the smallest double, 5e-324, has 324 digits after the point
  auto written = std::to_chars(buffer, buffer + sizeof buffer, amount, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

std::string clockTime(int minuteOfDay) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d", minuteOfDay / 60, minuteOfDay % 60);
  return text;
}

Verdict halt(std::string text) { return {Verdict::Kind::Halt, std::move(text)}; }

}  // namespace

std::optional<Verdict> TakeProfit::judge(const RunFigures& run, const Moment&) const {
  if (run.profit < target_) return std::nullopt;
  return halt(kReached);
}

void ProfitLock::follow(const RunFigures& run) {
  if (run.profit > lockAfter_ && (!peak_ || run.profit > *peak_)) peak_ = run.profit;
}

std::optional<Verdict> ProfitLock::judge(const RunFigures& run, const Moment&) const {
  if (!peak_ || run.profit >= *peak_ - giveBack_) return std::nullopt;
  return halt("Profit lock reached. Trading halted.");
}

std::string Pause::timeLeft(platform::TimePoint now) const {
  auto left = until_ ? std::chrono::ceil<std::chrono::seconds>(*until_ - now).count() : 0;
  if (left < 0) left = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(left / 60),
                static_cast<long long>(left % 60));
  return text;
}

void LossStreakPause::settled(const SettledContract& contract, const RunFigures&) {
  if (contract.won) {
    streak_ = 0;
    return;
  }
  if (++streak_ < losses_) return;
  streak_ = 0;
  pause_.begin(contract.at);
}

std::optional<Verdict> LossStreakPause::judge(const RunFigures&, const Moment& moment) const {
  if (!pause_.running(moment.now)) return std::nullopt;
  auto losses = std::to_string(losses_) + (losses_ == 1 ? " loss" : " losses");
  return Verdict{Verdict::Kind::Pause,
                 "Paused after " + losses + ". Resuming in " + pause_.timeLeft(moment.now)};
}

void LossStreakPause::restart() {
  streak_ = 0;
  pause_.end();
}

void LossAmountPause::settled(const SettledContract& contract, const RunFigures&) {
  if (contract.won) return;
  losses_.push_back({contract.at, contract.stake});
  while (!losses_.empty() && contract.at - losses_.front().at >= window_) losses_.pop_front();
  double lost = 0;
  for (const auto& loss : losses_) lost += loss.stake;
  if (lost < amount_) return;
  losses_.clear();
  pause_.begin(contract.at);
}

std::optional<Verdict> LossAmountPause::judge(const RunFigures&, const Moment& moment) const {
  if (!pause_.running(moment.now)) return std::nullopt;
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(window_).count();
  return Verdict{Verdict::Kind::Pause, "Paused after $" + plainAmount(amount_) + " lost in " +
                                           std::to_string(minutes) + " min. Resuming in " +
                                           pause_.timeLeft(moment.now)};
}

void LossAmountPause::restart() {
  losses_.clear();
  pause_.end();
}

std::optional<Verdict> MaxTradesPerDay::judge(const RunFigures& run, const Moment&) const {
  if (run.contracts < most_) return std::nullopt;
  return halt("Max trades per day reached. Trading halted.");
}

std::optional<Verdict> TradingHours::judge(const RunFigures&, const Moment& moment) const {
  int now = moment.localMinute;
  bool inside = from_ <= until_ ? now >= from_ && now < until_ : now >= from_ || now < until_;
  if (inside) return std::nullopt;
  return Verdict{Verdict::Kind::Wait, "Outside trading hours (" + clockTime(from_) + "\u2013" +
                                          clockTime(until_) + "). Waiting."};
}

void Protections::configure(const MoneySettings& s) {
  rules_.clear();
  // In the order their verdicts win: halts, then pauses, then the trading hours.
  if (s.takeProfitOn) rules_.push_back(std::make_unique<TakeProfit>(s.takeProfit));
  if (s.profitLockOn) {
    rules_.push_back(std::make_unique<ProfitLock>(s.lockProfitAfter, s.giveBackAtMost));
  }
  if (s.maxTradesPerDayOn) rules_.push_back(std::make_unique<MaxTradesPerDay>(s.maxTradesPerDay));
  if (s.pauseAfterLossesOn) {
    rules_.push_back(std::make_unique<LossStreakPause>(s.pauseAfterLosses, s.pauseMinutes));
  }
  if (s.pauseAfterAmountOn) {
    rules_.push_back(std::make_unique<LossAmountPause>(s.pauseAfterAmount, s.pauseWindowMinutes,
                                                       s.pauseMinutes));
  }
  if (s.tradingHoursOn) rules_.push_back(std::make_unique<TradingHours>(s.tradeFrom, s.tradeUntil));
  for (auto& rule : rules_) rule->restored(run_);
}

void Protections::settled(const SettledContract& contract) {
  run_.profit += contract.profit;
  run_.contracts += 1;
  for (auto& rule : rules_) rule->settled(contract, run_);
}

void Protections::restart(const std::vector<double>& profits) {
  run_ = {};
  for (auto& rule : rules_) rule->restart();
  for (double profit : profits) {
    run_.profit += profit;
    run_.contracts += 1;
    for (auto& rule : rules_) rule->restored(run_);
  }
}

void Protections::endPause() {
  for (auto& rule : rules_) rule->endPause();
}

std::optional<Verdict> Protections::judge(const Moment& moment) const {
  for (const auto& rule : rules_) {
    if (auto verdict = rule->judge(run_, moment)) return verdict;
  }
  return std::nullopt;
}

}  // namespace nalvor::trading
