// TEMPORARY: stand-ins for the replay engine, the odds engine and the tick store while they are
// built elsewhere, so that the replay view can be driven by hand. Their figures are made up: no
// test may read them as results. This file goes as soon as the real ones are in.
#include <algorithm>
#include <chrono>
#include <thread>

#include "journal/tick_store.h"
#include "replay/replay.h"

namespace nalvor::journal {

TickStore::TickStore(const std::filesystem::path&) {}
TickStore::~TickStore() = default;
void TickStore::record(const std::vector<RecordedTick>&, bool) {}
std::vector<RecordedTick> TickStore::ticks(const std::string&, std::int64_t, std::int64_t) {
  return {};
}
std::vector<TickGap> TickStore::gaps(const std::string&, std::int64_t, std::int64_t) { return {}; }
std::vector<RecordedDay> TickStore::days(std::int64_t) { return {}; }
void TickStore::prune(std::int64_t, int) {}

}  // namespace nalvor::journal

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

OddsResult simulateSessions(const TradingSettings& settings, const OddsOptions& options,
                            RunControl& control) {
  OddsResult result;
  result.odds = contractOdds(settings);
  result.expectedLossPerContract =
      expectedLossPerUnit(result.odds.winProbability, result.odds.payoutRatio);
  for (int i = 0; i < options.sessions; ++i) {
    if (control.cancelled) {
      result.cancelled = true;
      break;
    }
    ++result.sessions;
    control.progress = static_cast<double>(i + 1) / options.sessions;
    if (i % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.halts = {{"Trading halted: daily loss limit reached", 0.123}};
  result.takeProfit = 0.05;
  result.medianProfit = -0.4;
  result.p5Profit = -12;
  result.p95Profit = 6;
  for (int bin = 0; bin < 10; ++bin) {
    result.histogram.push_back(
        {-12.0 + bin * 1.8, -10.2 + bin * 1.8, 100 * (5 - std::abs(bin - 5))});
  }
  return result;
}

}  // namespace nalvor::replay
