// A replay of recorded ticks: the terminal's desk trading them in virtual time against the
// simulator's contract rules, in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "journal/csv_export.h"
#include "journal/journal.h"
#include "platform/system.h"
#include "recording.h"
#include "replay/replay.h"
#include "sim/contract.h"

namespace nalvor::replay {
namespace {

using testing::kFirstEpoch;
using testing::recording;

std::int64_t epochOf(platform::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::int64_t msOf(platform::WallTime time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// What the simulator's rules make of a contract bought at `boughtAt` over the recording: entry
// on the first tick after the purchase, exit five ticks later. None when the recording ends first.
std::optional<std::string> outcomeOf(const std::vector<journal::RecordedTick>& ticks,
                                     const journal::Entry& entry) {
  auto type = sim::parseContractType(entry.contract.contractType);
  auto first = std::find_if(ticks.begin(), ticks.end(), [&](const auto& tick) {
    return tick.epoch * 1000 > msOf(entry.contract.boughtAt);
  });
  if (std::distance(first, ticks.end()) < 6) return std::nullopt;
  const auto& exit = *(first + 5);
  return sim::contractWins(*type, first->quote, exit.quote, first->pipSize,
                           entry.contract.digit.value_or(-1))
             ? "won"
             : "lost";
}

class Replay : public ::testing::Test {
 protected:
  RunControl control;
};

TEST_F(Replay, TradesEveryPeriodAndSettlesEachContractByTheRecordedTicks) {
  const auto ticks = recording(300, 7);
  for (const char* type : {"CALL", "DIGITDIFF"}) {
    SCOPED_TRACE(type);
    TradingSettings settings;
    settings.contractType = type;
    settings.digit = 3;
    control.progress = 0;
    auto result = replayTicks(settings, ticks, control);

    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.ticks, ticks.size());
    EXPECT_EQ(control.progress.load(), 1.0);
    // AUTO-TRADE from a second before the first tick, every 10 s: 30 buys in 300 s. The last,
    // made at the last tick, stays open: no tick comes after it.
    ASSERT_EQ(result.contracts.size(), 30u);
    EXPECT_FALSE(result.contracts.back().settlement);
    for (std::size_t i = 0; i + 1 < result.contracts.size(); ++i) {
      const auto& entry = result.contracts[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(epochOf(entry.contract.boughtAt), kFirstEpoch - 1 + 10 * (i + 1));
      EXPECT_EQ(entry.contract.symbol, "1HZ100V");
      EXPECT_EQ(entry.contract.contractType, type);
      EXPECT_EQ(entry.contract.stake, 1);
      EXPECT_EQ(entry.contract.origin, journal::Origin::Automatic);
      ASSERT_TRUE(entry.settlement);
      EXPECT_EQ(entry.settlement->status, outcomeOf(ticks, entry));
      // Settled on its exit tick, the fifth after the entry.
      EXPECT_EQ(epochOf(entry.settlement->settledAt), epochOf(entry.contract.boughtAt) + 6);
    }
    EXPECT_EQ(result.statistics, journal::statisticsOf(result.contracts));
    EXPECT_EQ(result.statistics.contracts, 29);
    auto type_ = *sim::parseContractType(type);
    EXPECT_EQ(result.odds.winProbability, sim::winProbability(type_));
    EXPECT_NEAR(result.expectedLossPerContract,
                1 - result.odds.winProbability * (1 + result.odds.payoutRatio), 1e-12);
    EXPECT_GT(result.expectedLossPerContract, 0);
  }
}

// A replay longer than the card's curve is drawn whole: from its first contract to its last, with
// the largest drawdown's trough on the curve; the figures still count every contract.
TEST_F(Replay, ALongRunsCurveSpansTheWholeRun) {
  TradingSettings endless;
  endless.risk.maxConsecutiveLosses = 1000;
  endless.risk.dailyLossLimit = 1e9;
  auto result = replayTicks(endless, recording(7000, 4), control);
  const auto whole = journal::statisticsOf(result.contracts);
  ASSERT_GT(whole.contracts, static_cast<int>(journal::Statistics::kEquityPoints));

  const auto& curve = result.statistics.equity;
  ASSERT_LE(curve.size(), journal::Statistics::kEquityPoints);
  EXPECT_EQ(result.statistics.contracts, whole.contracts);
  EXPECT_EQ(result.statistics.largestDrawdown, whole.largestDrawdown);
  auto firstSettled = std::min_element(result.contracts.begin(), result.contracts.end(),
                                       [](const auto& a, const auto& b) {
                                         if (!a.settlement || !b.settlement)
                                           return static_cast<bool>(a.settlement);
                                         return a.settlement->settledAt < b.settlement->settledAt;
                                       });
  EXPECT_EQ(curve.front().settledAt, firstSettled->settlement->settledAt);
  EXPECT_EQ(curve.back(), whole.equity.back());
  EXPECT_TRUE(std::is_sorted(curve.begin(), curve.end(), [](const auto& a, const auto& b) {
    return a.settledAt < b.settledAt;
  }));
  auto trough = std::find_if(curve.begin(), curve.end(), [&](const auto& point) {
    return point.settledAt == whole.largestDrawdown.troughAt;
  });
  ASSERT_NE(trough, curve.end());
  double peak = 0;
  if (whole.largestDrawdown.peakAt) {
    auto point = std::find_if(curve.begin(), curve.end(), [&](const auto& p) {
      return p.settledAt == *whole.largestDrawdown.peakAt;
    });
    ASSERT_NE(point, curve.end());
    peak = point->profitLoss;
  }
  EXPECT_NEAR(peak - trough->profitLoss, whole.largestDrawdown.depth, 1e-9);
}

// A symbol the simulator does not know trades as its recording ticks, with the recording's
// decimals: the same quotes at the same moments give the same trades as a known symbol's.
TEST_F(Replay, ASymbolTheSimulatorDoesNotKnowTradesAsItsRecordingTicks) {
  const auto known = recording(200, 6);
  auto unknown = known;
  for (auto& tick : unknown) tick.symbol = "JD10";
  auto expected = replayTicks(TradingSettings{}, known, control);
  auto result = replayTicks(TradingSettings{}, unknown, control);
  ASSERT_EQ(result.contracts.size(), expected.contracts.size());
  ASSERT_GE(result.contracts.size(), 10u);
  for (std::size_t i = 0; i < result.contracts.size(); ++i) {
    EXPECT_EQ(result.contracts[i].contract.symbol, "JD10");
    EXPECT_EQ(result.contracts[i].contract.boughtAt, expected.contracts[i].contract.boughtAt);
    EXPECT_EQ(result.contracts[i].settlement.has_value(),
              expected.contracts[i].settlement.has_value());
    if (result.contracts[i].settlement) {
      EXPECT_EQ(result.contracts[i].settlement->status, expected.contracts[i].settlement->status);
    }
  }
  EXPECT_EQ(result.statistics, expected.statistics);
}

TEST_F(Replay, AMartingaleDoublesAfterEachLossUpToTheCircuitBreaker) {
  TradingSettings settings;
  settings.risk.useMartingale = true;
  settings.risk.maxConsecutiveLosses = 3;
  const auto ticks = recording(2000, 3);
  auto result = replayTicks(settings, ticks, control);

  ASSERT_FALSE(result.contracts.empty());
  double expected = 1;
  int losses = 0;
  double runCost = 0;
  double worst = 0;
  int longest = 0;
  for (const auto& entry : result.contracts) {
    ASSERT_TRUE(entry.settlement);
    EXPECT_EQ(entry.contract.stake, expected);
    bool won = entry.settlement->status == "won";
    expected = won ? 1 : expected * 2;
    losses = won ? 0 : losses + 1;
    runCost = won ? 0 : runCost + entry.contract.stake;
    if (losses > longest || (losses == longest && runCost > worst)) {
      longest = losses;
      worst = runCost;
    }
  }
  // The third loss in a row halts: the run stops there, well before the recording's end.
  EXPECT_EQ(losses, 3);
  EXPECT_LT(result.ticks, ticks.size());
  EXPECT_EQ(control.progress.load(), 1.0);
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0].kind, RunEvent::Kind::Halt);
  EXPECT_EQ(result.events[0].text, "HALTED: Circuit breaker: max consecutive losses reached.");
  EXPECT_EQ(result.events[0].at, result.contracts.back().settlement->settledAt);
  EXPECT_EQ(result.worstLosingRunAmount, worst);
  EXPECT_EQ(result.worstLosingRunAmount, 7);  // 1 + 2 + 4
  EXPECT_EQ(result.statistics.longestLosingStreak, 3);
}

TEST_F(Replay, APauseHoldsTheAutoTraderBackAndTheTakeProfitHalts) {
  TradingSettings settings;
  settings.risk.maxConsecutiveLosses = 100;
  settings.risk.dailyLossLimit = 1000;
  settings.money.pauseAfterLossesOn = true;
  settings.money.pauseAfterLosses = 2;
  settings.money.pauseMinutes = 1;
  settings.money.takeProfitOn = true;
  settings.money.takeProfit = 1.5;
  const auto ticks = recording(3000, 11);
  auto result = replayTicks(settings, ticks, control);

  ASSERT_GE(result.events.size(), 2u);
  const auto& last = result.events.back();
  EXPECT_EQ(last.kind, RunEvent::Kind::TakeProfit);
  EXPECT_EQ(last.text, "HALTED: Take profit reached. Trading halted.");
  EXPECT_GE(result.statistics.profitLoss, 1.5);
  std::size_t pauses = 0;
  for (const auto& event : result.events) {
    if (event.kind != RunEvent::Kind::Pause) continue;
    ++pauses;
    EXPECT_TRUE(event.text.starts_with("Paused after 2 losses")) << event.text;
    // Nothing is bought during the minute that follows.
    for (const auto& entry : result.contracts) {
      auto bought = entry.contract.boughtAt;
      EXPECT_FALSE(bought > event.at && bought < event.at + std::chrono::seconds(60))
          << epochOf(bought) << " in the pause from " << epochOf(event.at);
    }
  }
  EXPECT_GE(pauses, 1u);
  EXPECT_EQ(std::count_if(result.events.begin(), result.events.end(),
                          [](const auto& e) { return e.kind != RunEvent::Kind::Pause; }),
            1);
}

// The recording stops for two minutes while a contract is open: it ends on the ticks after the
// gap, and nothing is bought in the gap.
TEST_F(Replay, AGapHoldsAContractOpenAndBuysNothingUntilTicksComeAgain) {
  auto ticks = recording(400, 5);
  // Ticks up to kFirstEpoch + 11, then from kFirstEpoch + 132 on.
  for (std::size_t i = 12; i < ticks.size(); ++i) ticks[i].epoch += 120;
  auto result = replayTicks(TradingSettings{}, ticks, control);

  ASSERT_FALSE(result.contracts.empty());
  // Bought at +9, entered at +10: its exit is the fifth tick after, the fourth after the gap.
  const auto& first = result.contracts.front();
  EXPECT_EQ(epochOf(first.contract.boughtAt), kFirstEpoch + 9);
  ASSERT_TRUE(first.settlement);
  EXPECT_EQ(epochOf(first.settlement->settledAt), kFirstEpoch + 135);
  EXPECT_EQ(first.settlement->status, outcomeOf(ticks, first));
  for (const auto& entry : result.contracts) {
    auto bought = epochOf(entry.contract.boughtAt);
    EXPECT_FALSE(bought > kFirstEpoch + 11 && bought < kFirstEpoch + 132) << bought;
    if (entry.settlement) {
      EXPECT_EQ(entry.settlement->status, outcomeOf(ticks, entry));
    }
  }
  // The 10 s period goes on through the gap: the first buy after it is at +139.
  ASSERT_GE(result.contracts.size(), 2u);
  EXPECT_EQ(epochOf(result.contracts[1].contract.boughtAt), kFirstEpoch + 139);
  EXPECT_EQ(result.ticks, ticks.size());
}

TEST_F(Replay, ACancelledRunStopsWithWhatItHasDone) {
  // Cancelled before it starts: nothing is replayed.
  control.cancelled = true;
  auto none = replayTicks(TradingSettings{}, recording(100, 1), control);
  EXPECT_TRUE(none.cancelled);
  EXPECT_EQ(none.ticks, 0u);
  EXPECT_TRUE(none.contracts.empty());

  // Cancelled from another thread once it is under way, on settings that never halt.
  TradingSettings endless;
  endless.risk.maxConsecutiveLosses = 1000;
  endless.risk.dailyLossLimit = 1e9;
  RunControl running;
  const auto day = recording(86400, 2);
  std::atomic<bool> stopped{false};
  std::thread canceller([&] {
    while (running.progress.load() < 0.05 && !stopped.load()) std::this_thread::yield();
    running.cancelled = true;
  });
  auto result = replayTicks(endless, day, running);
  stopped = true;
  canceller.join();
  EXPECT_TRUE(result.cancelled);
  EXPECT_GT(result.ticks, 0u);
  EXPECT_LT(result.ticks, day.size());
  EXPECT_LT(running.progress.load(), 1.0);
  // What ran so far: about one contract per ten ticks.
  EXPECT_NEAR(static_cast<double>(result.contracts.size()), result.ticks / 10.0, 2);
}

// A replay reaches no file: with every folder the program uses pointed at a fresh one that holds
// a journal of real trades, the replay leaves that folder exactly as it was.
TEST_F(Replay, TheRealJournalIsNeverOpened) {
  const std::filesystem::path home = testing::freshFolder("nalvor-replay-");
  const auto journalFile = home / "data" / journal::Journal::kFileName;
  {
    journal::Journal real(journalFile);
    real.recordBought({.accountId = "DOT90004580",
                       .accountType = "demo",
                       .contractId = 42,
                       .contractType = "CALL",
                       .symbol = "1HZ100V",
                       .stake = 3,
                       .buyPrice = 3,
                       .boughtAt = platform::WallTime(std::chrono::seconds(kFirstEpoch - 60))});
  }
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(home)) {
      std::ifstream in(item.path(), std::ios::binary);
      std::stringstream bytes;
      if (item.is_regular_file()) bytes << in.rdbuf();
      files[item.path().string()] = bytes.str();
    }
    return files;
  };
  const auto before = snapshot();
  std::map<std::string, std::optional<std::string>> saved;
  for (const char* variable :
       {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    saved[variable] = value ? std::optional<std::string>(value) : std::nullopt;
    platform::setEnvironment(variable, (home / "data").string());
  }

  auto result = replayTicks(TradingSettings{}, recording(200, 4), control);
  for (const auto& [variable, value] : saved) {
    platform::setEnvironment(variable, value.value_or(""));
  }
  ASSERT_FALSE(result.contracts.empty());
  EXPECT_EQ(snapshot(), before);
  // The real journal still holds its one contract, and none of the replay's.
  {
    journal::Journal real(journalFile);
    EXPECT_EQ(real.entries("DOT90004580").size(), 1u);
  }
  std::filesystem::remove_all(home);
}

TEST_F(Replay, ExportsItsContractsUnderANameOfItsOwn) {
  auto result = replayTicks(TradingSettings{}, recording(120, 9), control);
  ASSERT_EQ(result.contracts.size(), 12u);
  const std::filesystem::path folder = testing::freshFolder("nalvor-replay-");
  auto now = platform::WallTime(std::chrono::seconds(1798797600));  // 2027-01-01T10:00:00Z

  auto file = exportCsv(result, folder, now);
  EXPECT_EQ(file, folder / "nalvor-replay-1HZ100V-20270101T100000Z.csv");
  std::stringstream text;
  {
    std::ifstream in(file, std::ios::binary);
    text << in.rdbuf();
  }
  EXPECT_EQ(text.str(), journal::csvOf(result.contracts));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace nalvor::replay
