#include "journal/statistics.h"

#include <gtest/gtest.h>

#include "journal_fixture.h"

namespace nalvor::journal {
namespace {

using namespace testing;

struct Outcome {
  double stake;
  const char* status;  // nullptr: still open
  double profit;
  int settledSecond;
};

std::vector<Entry> session(const std::vector<Outcome>& outcomes) {
  std::vector<Entry> entries;
  int second = 0;
  for (const auto& o : outcomes) {
    Entry entry{1, contract(second, o.stake, second), std::nullopt};
    if (o.status) entry.settlement = result(o.status, o.stake, o.profit, o.settledSecond);
    entries.push_back(entry);
    ++second;
  }
  return entries;
}

TEST(Statistics, FollowTheSettledContractsInTheOrderTheySettled) {
  struct Case {
    const char* name;
    std::vector<Outcome> outcomes;
    Statistics expected;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, {}},
      {"an open contract counts for nothing", {{5, nullptr, 0, 0}}, {}},
      {"wins and losses",
       {{1, "won", 0.95, 10},
        {2, "lost", -2, 11},
        {4, "lost", -4, 12},
        {8, "won", 7.6, 13},
        {1, "lost", -1, 14}},
       {.contracts = 5,
        .won = 2,
        .lost = 3,
        .totalStake = 16,
        .totalPayout = 1.95 + 15.6,
        .profitLoss = 0.95 - 2 - 4 + 7.6 - 1,
        .currentLosingStreak = 1,
        .longestLosingStreak = 2,
        .largestStake = 8,
        .largestWin = 7.6,
        .largestLoss = -4,
        .deepestLadderStep = 3,
        .largestDrawdown = {.depth = 0.95 - (0.95 - 2 - 4), .peakAt = at(10), .troughAt = at(12)},
        .equity = {{at(10), 0.95},
                   {at(11), 0.95 - 2},
                   {at(12), 0.95 - 2 - 4},
                   {at(13), 0.95 - 2 - 4 + 7.6},
                   {at(14), 0.95 - 2 - 4 + 7.6 - 1}},
        .peak = 0.95 - 2 - 4 + 7.6,
        .peakAt = at(13)}},
      // Bought first, settled last: the streak runs by settlement.
      {"settled out of order",
       {{3, "won", 2.85, 30}, {1, "lost", -1, 10}, {1, "lost", -1, 20}},
       {.contracts = 3,
        .won = 1,
        .lost = 2,
        .totalStake = 5,
        .totalPayout = 0.0 + 0 + 5.85,
        .profitLoss = -1.0 - 1 + 2.85,  // summed in the order of settlement
        .currentLosingStreak = 0,
        .longestLosingStreak = 2,
        .largestStake = 3,
        .largestWin = 2.85,
        .largestLoss = -1,
        .deepestLadderStep = 3,
        .largestDrawdown = {.depth = 2, .peakAt = std::nullopt, .troughAt = at(20)},
        .equity = {{at(10), -1}, {at(20), -2}, {at(30), -1.0 - 1 + 2.85}},
        .peak = -1.0 - 1 + 2.85,
        .peakAt = at(30)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statisticsOf(session(c.outcomes)), c.expected) << c.name;
  }
}

// The run's shape: its largest fall from a peak, its extremes and the deepest step of the stake
// progression, from scripted sessions (the fixture settles contract i at second 10 + i).
TEST(Statistics, DrawdownExtremesAndLadderStepFollowTheRun) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, double>> outcomes;
    Drawdown drawdown;  // times as the contract's number
    double largestWin, largestLoss;
    int deepestLadderStep;
  };
  const std::vector<Case> cases = {
      {"nothing yet", {}, {}, 0, 0, 0},
      {"only wins: nothing fell", {{"won", 1}, {"won", 2}}, {}, 2, 0, 1},
      {"a loss first falls from the start",
       {{"lost", -1}, {"won", 0.5}},
       {.depth = 1, .peakAt = std::nullopt, .troughAt = at(10)},
       0.5,
       -1,
       2},
      // A win paying nothing ends the losing run, and is no largest win.
      {"a drawdown that recovers, then a deeper one later",
       {{"won", 1},
        {"lost", -2},
        {"won", 0},
        {"won", 3},
        {"lost", -1},
        {"lost", -2},
        {"lost", -0.5},
        {"won", 0.5}},
       {.depth = 3.5, .peakAt = at(13), .troughAt = at(16)},
       3,
       -2,
       4},
      {"of two equal falls the earlier stays",
       {{"won", 1}, {"lost", -1}, {"won", 1}, {"lost", -1}},
       {.depth = 1, .peakAt = at(10), .troughAt = at(11)},
       1,
       -1,
       2},
  };
  for (const auto& c : cases) {
    std::vector<Outcome> outcomes;
    for (const auto& [status, profit] : c.outcomes) {
      int i = static_cast<int>(outcomes.size());
      outcomes.push_back({1, status, profit, 10 + i});
    }
    auto s = statisticsOf(session(outcomes));
    EXPECT_EQ(s.largestDrawdown, c.drawdown) << c.name;
    EXPECT_EQ(s.largestWin, c.largestWin) << c.name;
    EXPECT_EQ(s.largestLoss, c.largestLoss) << c.name;
    EXPECT_EQ(s.deepestLadderStep, c.deepestLadderStep) << c.name;
    // One point per contract, at its settlement, holding the profit/loss so far.
    ASSERT_EQ(s.equity.size(), c.outcomes.size()) << c.name;
    double sum = 0;
    for (std::size_t i = 0; i < s.equity.size(); ++i) {
      sum += c.outcomes[i].second;
      EXPECT_EQ(s.equity[i], (EquityPoint{at(10 + static_cast<int>(i)), sum})) << c.name << i;
    }
  }
}

TEST(Statistics, TheCurveKeepsTheLatestPointsWhileTheFiguresCountTheWholeSession) {
  Statistics s;
  s.add(1, result("lost", 1, -5, 0));
  const int more = static_cast<int>(Statistics::kEquityPoints);
  for (int i = 1; i <= more; ++i) s.add(1, result("won", 1, 1, i));
  EXPECT_EQ(s.contracts, more + 1);
  ASSERT_EQ(s.equity.size(), Statistics::kEquityPoints);
  EXPECT_EQ(s.equity.front(), (EquityPoint{at(1), -4}));
  EXPECT_EQ(s.equity.back(), (EquityPoint{at(more), more - 5.0}));
  // The fall began before the oldest point kept.
  EXPECT_EQ(s.largestDrawdown, (Drawdown{.depth = 5, .peakAt = std::nullopt, .troughAt = at(0)}));
}

}  // namespace
}  // namespace nalvor::journal
