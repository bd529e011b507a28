#include "trading/protections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;

// One step of a run: a contract that settles (a signed profit: "+0.95" won, "-1" lost a stake of 1)
// some time after the step before, and the verdict asked for right after it.
struct Step {
  double profit;
  platform::Millis after = 10s;
  std::string verdict;  // "" when automatic trading may buy; halts as "HALTED: " + text
};

struct RunCase {
  std::string name;
  MoneySettings settings;
  std::vector<Step> steps;
};

std::string verdictText(const std::optional<Verdict>& verdict) {
  if (!verdict) return "";
  return (verdict->kind == Verdict::Kind::Halt ? "HALTED: " : "") + verdict->text;
}

class Rules : public ::testing::TestWithParam<RunCase> {};

TEST_P(Rules, JudgeEachSettlementOfTheRun) {
  Protections protections;
  protections.configure(GetParam().settings);
  platform::TimePoint now{};
  int step = 0;
  for (const auto& s : GetParam().steps) {
    now += s.after;
    // The profit of a win is what it made; a loss lost its stake.
    double stake = s.profit < 0 ? -s.profit : 1;
    protections.settled({.won = s.profit > 0, .stake = stake, .profit = s.profit, .at = now});
    EXPECT_EQ(verdictText(protections.judge({.now = now, .localMinute = 12 * 60})), s.verdict)
        << "after step " << step;
    ++step;
  }
}

constexpr const char* kTakeProfit = "HALTED: Take profit reached. Trading halted.";
constexpr const char* kLock = "HALTED: Profit lock reached. Trading halted.";
constexpr const char* kMaxTrades = "HALTED: Max trades per day reached. Trading halted.";

INSTANTIATE_TEST_SUITE_P(
    , Rules,
    ::testing::Values(
        RunCase{"NothingOnJudgesNothing", {}, {{-1}, {-1}, {-1}, {-1}, {-1}, {5}, {-30}}},
        // Wins count: the run's profit, not the lost stakes, reaches the target.
        RunCase{"TakeProfitAtTheTarget",
                {.takeProfitOn = true, .takeProfit = 2},
                {{0.95}, {-1}, {0.95}, {0.95}, {0.95, 10s, kTakeProfit}}},
        RunCase{"TakeProfitStaysReachedUntilTheProfitFalls",
                {.takeProfitOn = true, .takeProfit = 1},
                {{1, 10s, kTakeProfit}, {0.5, 10s, kTakeProfit}, {-1}}},
        // The floor starts once the profit peaks above 3, then only rises with the peak.
        RunCase{"ProfitLockTrailsThePeak",
                {.profitLockOn = true, .lockProfitAfter = 3, .giveBackAtMost = 2},
                {{2},
                 {-1.5},
                 {0.5},
                 {2.5},   // 3.5: above 3, the floor is 1.5
                 {-1},    // 2.5: above the floor
                 {3},     // 5.5: the floor rises to 3.5
                 {-1.5},  // 4: above 3.5
                 {-0.5},  // 3.5: exactly give-back below the peak, still on
                 {-0.25, 10s, kLock}}},
        RunCase{"ProfitLockNeverStartsBelowItsThreshold",
                {.profitLockOn = true, .lockProfitAfter = 3, .giveBackAtMost = 1},
                {{3}, {-2.5}, {-1}}},
        RunCase{"PauseAfterLossesInARow",
                {.pauseAfterLossesOn = true, .pauseAfterLosses = 3, .pauseMinutes = 5},
                {{-1},
                 {-1},
                 {0.95},  // a win breaks the streak
                 {-1},
                 {-1},
                 {-1, 10s, "Paused after 3 losses. Resuming in 5:00"},
                 // A loss of a contract still in flight counts towards the next streak only.
                 {-1, 1s, "Paused after 3 losses. Resuming in 4:59"},
                 {-1, 298s, "Paused after 3 losses. Resuming in 0:01"},
                 {0.95, 1s}}},  // the pause ended on time; the win breaks the new streak
        RunCase{"PauseAfterAnAmountLostWithinTheWindow",
                {.pauseAfterAmountOn = true,
                 .pauseAfterAmount = 20,
                 .pauseWindowMinutes = 30,
                 .pauseMinutes = 5},
                {{-10},
                 {-9.5, 29min},
                 {0.95},      // a win takes nothing off the amount lost
                 {-10, 50s},  // the first loss left the window: 19.5
                 {-0.5, 10s, "Paused after $20 lost in 30 min. Resuming in 5:00"},
                 {-19, 5min},  // the losses that paused count no more
                 {-1, 1min, "Paused after $20 lost in 30 min. Resuming in 5:00"}}},
        RunCase{"PauseAmountInTheTerminalsMoneyForm",
                {.pauseAfterAmountOn = true,
                 .pauseAfterAmount = 2.5,
                 .pauseWindowMinutes = 1,
                 .pauseMinutes = 10},
                {{-3, 10s, "Paused after $2.5 lost in 1 min. Resuming in 10:00"}}},
        RunCase{"MaxTradesCountsEveryContract",
                {.maxTradesPerDayOn = true, .maxTradesPerDay = 3},
                {{1}, {-1}, {0.5, 10s, kMaxTrades}}},
        // Halts win over pauses.
        RunCase{"AHaltWinsOverAPause",
                {.takeProfitOn = true,
                 .takeProfit = 10,
                 .pauseAfterLossesOn = true,
                 .pauseAfterLosses = 1,
                 .maxTradesPerDayOn = true,
                 .maxTradesPerDay = 2},
                {{-1, 10s, "Paused after 1 loss. Resuming in 5:00"}, {-1, 10s, kMaxTrades}}}),
    [](const auto& info) { return info.param.name; });

struct HoursCase {
  int from;
  int until;
  std::vector<int> inside;
  std::vector<int> outside;
  std::string text;
};

TEST(TradingHours, WaitOutsideTheHoursWhichMayWrapMidnight) {
  const std::vector<HoursCase> cases = {
      {9 * 60,
       17 * 60,
       {9 * 60, 12 * 60, 17 * 60 - 1},
       {0, 9 * 60 - 1, 17 * 60, 1439},
       "Outside trading hours (09:00\u201317:00). Waiting."},
      {22 * 60,
       6 * 60 + 30,
       {22 * 60, 1439, 0, 6 * 60 + 29},
       {6 * 60 + 30, 12 * 60, 22 * 60 - 1},
       "Outside trading hours (22:00\u201306:30). Waiting."},
  };
  for (const auto& c : cases) {
    TradingHours hours(c.from, c.until);
    for (int minute : c.inside) EXPECT_FALSE(hours.judge({}, {.localMinute = minute})) << minute;
    for (int minute : c.outside) {
      auto verdict = hours.judge({}, {.localMinute = minute});
      ASSERT_TRUE(verdict) << minute;
      EXPECT_EQ(verdict->kind, Verdict::Kind::Wait);
      EXPECT_EQ(verdict->text, c.text);
    }
  }
}

TEST(Protections, APauseEndsWhenAutomaticTradingIsSwitchedOff) {
  Protections protections;
  protections.configure({.pauseAfterLossesOn = true, .pauseAfterLosses = 1});
  protections.settled({.won = false, .stake = 1, .profit = -1, .at = platform::TimePoint(1s)});
  auto verdict = protections.judge({.now = platform::TimePoint(2s)});
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->kind, Verdict::Kind::Pause);
  protections.endPause();
  EXPECT_FALSE(protections.judge({.now = platform::TimePoint(2s)}));
}

// At a start the run is read back from the journal: its figures and the profit lock's peak, but
// no pause begins for contracts of the past.
TEST(Protections, ARestartReadsTheRunBackWithoutPausing) {
  const platform::TimePoint now(1h);
  Protections pauses;
  pauses.configure({.pauseAfterLossesOn = true, .pauseAfterLosses = 2});
  pauses.restart({-1, -1, -1});
  EXPECT_FALSE(pauses.judge({.now = now}));

  Protections protections;
  protections.configure({.profitLockOn = true, .lockProfitAfter = 2, .giveBackAtMost = 1});
  protections.settled({.won = true, .stake = 1, .profit = 9, .at = now});
  protections.restart({1, 2, -0.5});  // peak 3, now 2.5: above the floor of 2
  EXPECT_EQ(protections.run().contracts, 3);
  EXPECT_DOUBLE_EQ(protections.run().profit, 2.5);
  EXPECT_FALSE(protections.judge({.now = now}));
  protections.settled({.won = false, .stake = 1, .profit = -1, .at = now});
  auto verdict = protections.judge({.now = now});
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->text, "Profit lock reached. Trading halted.");

  // A new day: nothing of the last counts.
  protections.restart();
  EXPECT_EQ(protections.run().contracts, 0);
  EXPECT_FALSE(protections.judge({.now = now}));
}

// A rule changed while running starts afresh from the run's figures, which stay.
TEST(Protections, ChangedRulesKeepTheRunsFigures) {
  Protections protections;
  protections.settled({.won = true, .stake = 1, .profit = 4, .at = platform::TimePoint(1s)});
  protections.configure({.takeProfitOn = true, .takeProfit = 4});
  auto verdict = protections.judge({});
  ASSERT_TRUE(verdict);
  EXPECT_EQ(verdict->text, "Take profit reached. Trading halted.");
  protections.configure({.takeProfitOn = true, .takeProfit = 5});
  EXPECT_FALSE(protections.judge({}));
  EXPECT_EQ(protections.run().contracts, 1);
}

}  // namespace
}  // namespace nalvor::trading
