// TEMPORARY: a stand-in for the replay engine while it is built elsewhere, so that the replay view
// can be driven by hand. Its figures are made up: no test may read them as results. This file goes
// as soon as the real one is in.
#include <algorithm>
#include <chrono>
#include <thread>

#include "replay/replay.h"

namespace nalvor::replay {

ReplayResult replayTicks(const TradingSettings& settings,
                         const std::vector<journal::RecordedTick>& ticks, RunControl& control) {
  ReplayResult result;
  result.odds = contractOdds(settings);
  result.expectedLossPerContract =
      expectedLossPerUnit(result.odds.winProbability, result.odds.payoutRatio);
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    if (control.cancelled) {
      result.cancelled = true;
      break;
    }
    if (i % 6 == 5) {
      journal::Settlement settled;
      const bool won = ticks[i].quote > ticks[i - 5].quote;
      settled.status = won ? "won" : "lost";
      settled.profit = won ? settings.stake * result.odds.payoutRatio : -settings.stake;
      settled.payout = won ? settings.stake * (1 + result.odds.payoutRatio) : 0;
      settled.settledAt = platform::WallTime(std::chrono::seconds(ticks[i].epoch));
      result.statistics.add(settings.stake, settled);
    }
    control.progress = static_cast<double>(i + 1) / static_cast<double>(ticks.size());
    ++result.ticks;
    if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!ticks.empty()) {
    result.events.push_back(
        {RunEvent::Kind::Pause,
         platform::WallTime(std::chrono::seconds(ticks[ticks.size() / 2].epoch)),
         "Paused after 3 losses in a row"});
  }
  result.worstLosingRunAmount = 3 * settings.stake;
  return result;
}

}  // namespace nalvor::replay
