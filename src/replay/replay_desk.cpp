/*
 * Turns a recording into the simulated broker a replay trades with, and a desk's status line into
 * run events. The market and the start time both derive from the first tick, so an empty recording
 * must be turned away before any call here. RunEvents compares each notice with the one before, so
 * its state must follow every notice.
 */
#include "replay/replay_desk.h"

#include <algorithm>

#include "trading/protections.h"

namespace nalvor::replay {

sim::SymbolSpec marketOf(const std::vector<journal::RecordedTick>& ticks) {
  const auto& first = ticks.front();
  const auto known = sim::syntheticIndices();
  auto found = std::find_if(known.begin(), known.end(),
                            [&](const auto& spec) { return spec.symbol == first.symbol; });
  sim::SymbolSpec spec{first.symbol, first.symbol, 1.0, first.pipSize, first.quote};
  if (found != known.end()) {
    spec = *found;
  } else {
    // As often as the recording ticks most of the time.
    std::vector<std::int64_t> steps;
    for (std::size_t i = 1; i < ticks.size(); ++i)
      steps.push_back(ticks[i].epoch - ticks[i - 1].epoch);
    // Stands when a single tick leaves no step to measure.
    std::int64_t step = 1;
    if (!steps.empty()) {
      // The median, so a few gaps do not stretch it: steps of 2, 2, 60 and 2 s put 2 at index 2,
      // giving 2000 ms.
      std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                       steps.end());
      step = std::max<std::int64_t>(1, steps[steps.size() / 2]);
    }
    spec.tickIntervalMs = step * 1000;
  }
  spec.decimals = first.pipSize;
  return spec;
}

std::int64_t replayStartMs(const std::vector<journal::RecordedTick>& ticks) {
  return ticks.front().epoch * 1000 - 1000;
}

sim::ExchangeOptions replayExchange(const std::vector<journal::RecordedTick>& ticks) {
  sim::ExchangeOptions options;
  options.startMs = replayStartMs(ticks);
  options.symbols = {marketOf(ticks)};
  options.accounts = {{"DOT90004580", "demo", "USD", 1e9}};
  options.runningUpdates = false;
  return options;
}

void applySettings(trading::TradingDesk& desk, const TradingSettings& settings,
                   const std::string& symbol) {
  desk.setSymbol(symbol);
  desk.setContractType(settings.contractType);
  desk.setDigit(settings.digit);
  desk.setStake(settings.stake);
  desk.setUseMartingale(settings.risk.useMartingale);
  desk.setMartingaleMultiplier(settings.risk.martingaleMultiplier);
  desk.setMaxConsecutiveLosses(settings.risk.maxConsecutiveLosses);
  desk.setMaxStake(settings.risk.maxStake);
  desk.setDailyLossLimit(settings.risk.dailyLossLimit);
  desk.setMoneySettings(settings.money);
}

void RunEvents::changed() {
  // The desk is handed this callback at construction, before watch() can name it.
  if (!desk_) return;
  const std::string& text = status_.text();
  const bool held = desk_->heldBack();
  if (text != lastText_ && text.starts_with("HALTED: ")) {
    auto kind = text == std::string("HALTED: ") + trading::TakeProfit::kReached
                    ? RunEvent::Kind::TakeProfit
                    : RunEvent::Kind::Halt;
    events_.push_back({kind, clock_.wallNow(), text});
  } else if (held && !wasHeld_ && text.starts_with("Paused")) {
    events_.push_back({RunEvent::Kind::Pause, clock_.wallNow(), text});
  }
  // Kept up even when nothing was recorded: a redrawn countdown changes the text but finds
  // wasHeld_ set, and a release clears it for the next pause.
  wasHeld_ = held;
  lastText_ = text;
}

}  // namespace nalvor::replay
