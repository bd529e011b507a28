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
        .largestStake = 8}},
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
        .largestStake = 3}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statisticsOf(session(c.outcomes)), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace nalvor::journal
