#include "trading/stake_plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace nalvor::trading {
namespace {

constexpr const char* kDaily = "Daily loss limit reached. Trading halted.";
constexpr const char* kStreak = "Circuit breaker: max consecutive losses reached.";
constexpr const char* kMaxStake = "Next stake exceeds max stake. Trading halted.";
constexpr const char* kLadderEnd = "Stake ladder finished. Trading halted.";

// One settled contract bought at the stake proposed, the stake proposed next, and the halt
// raised ("" for none).
struct Step {
  char result;  // 'W' or 'L'
  double nextStake;
  std::string halt = "";
  std::optional<double> profit = std::nullopt;
};

struct Case {
  std::string name;
  MoneySettings money;
  RiskConfig risk;
  std::vector<Step> steps;
};

MoneySettings plan(StakePlanKind kind) { return {.plan = kind}; }

MoneySettings ladder(std::vector<double> steps, bool restarts) {
  return {
      .plan = StakePlanKind::CustomLadder, .ladder = std::move(steps), .ladderRestarts = restarts};
}

MoneySettings reverseMartingale(int wins) {
  return {.plan = StakePlanKind::ReverseMartingale, .reverseMartingaleWins = wins};
}

MoneySettings martingaleAfter(int losses) {
  return {.plan = StakePlanKind::MartingaleAfterLosses, .martingaleAfterLosses = losses};
}

RiskConfig limits(double maxStake, int maxLosses = 5, double dailyLossLimit = 100) {
  return {
      .maxStake = maxStake, .maxConsecutiveLosses = maxLosses, .dailyLossLimit = dailyLossLimit};
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class StakePlanCases : public ::testing::TestWithParam<Case> {};

TEST_P(StakePlanCases, ProposesTheStakesAndHaltsOfThePlan) {
  const Case& c = GetParam();
  RiskManager risk(c.risk);
  risk.setPlan(makeStakePlan(c.money, c.risk));
  ASSERT_NE(risk.plan(), nullptr);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    std::string raised;
    try {
      if (step.result == 'W') {
        risk.onWin(step.profit);
      } else {
        risk.onLoss(risk.getNextStake());
      }
    } catch (const RiskHalt& halt) {
      raised = halt.what();
    }
    EXPECT_EQ(raised, step.halt) << "step " << i;
    EXPECT_DOUBLE_EQ(risk.getNextStake(), step.nextStake) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    , StakePlanCases,
    ::testing::Values(
        Case{"DAlembertAddsAUnitPerLossAndTakesOnePerWin",
             plan(StakePlanKind::DAlembert),
             {.baseStake = 0.5},
             {{'L', 1}, {'L', 1.5}, {'W', 1}, {'W', 0.5}, {'W', 0.5}, {'L', 1}}},
        // Martingale off in the Risk Settings: a plan's losses still count for the breaker.
        Case{"DAlembertStopsAtTheCircuitBreaker",
             plan(StakePlanKind::DAlembert),
             {},
             {{'L', 2}, {'L', 3}, {'L', 4}, {'L', 5}, {'L', 5, kStreak}, {'W', 4}}},
        Case{"DAlembertStopsAtMaxStake",
             plan(StakePlanKind::DAlembert),
             limits(3),
             {{'L', 2}, {'L', 3}, {'L', 3, kMaxStake}}},
        Case{"DAlembertStopsAtTheDailyLimit",
             plan(StakePlanKind::DAlembert),
             limits(50, 5, 5),
             {{'L', 2}, {'L', 3}, {'L', 3, kDaily}}},
        Case{"OscarsGrindRaisesAfterWinsUntilTheCycleEnds",
             plan(StakePlanKind::OscarsGrind),
             {},
             {{'L', 1},
              {'L', 1},
              {'W', 2},
              {'W', 1},
              {'L', 1},
              {'L', 1},
              {'W', 2},
              {'L', 2},
              {'W', 2},
              {'W', 1}}},
        // Four units behind: the third win would overshoot the cycle at 3 units, so it stays 2.
        Case{"OscarsGrindNeverStakesBeyondTheCyclesEnd",
             plan(StakePlanKind::OscarsGrind),
             {},
             {{'L', 1}, {'L', 1}, {'L', 1}, {'L', 1}, {'W', 2}, {'W', 2}, {'W', 1}}},
        Case{"OscarsGrindCountsTheWinsProfit",
             plan(StakePlanKind::OscarsGrind),
             {},
             {{'L', 1}, {'W', 1.05, "", 0.95}, {'W', 1, "", 0.9975}, {'W', 1, "", 0.95}}},
        Case{"ReverseMartingaleMultipliesNWinsThenBanksThem",
             reverseMartingale(3),
             {},
             {{'W', 2}, {'W', 4}, {'W', 8}, {'W', 1}, {'W', 2}, {'L', 1}, {'W', 2}}},
        Case{"ReverseMartingaleWinAboveMaxStakeHalts",
             reverseMartingale(3),
             limits(5),
             {{'W', 2}, {'W', 4}, {'W', 4, kMaxStake}}},
        Case{"ReverseMartingaleLossesCountForTheBreaker",
             reverseMartingale(3),
             {},
             {{'W', 2}, {'L', 1}, {'L', 1}, {'L', 1}, {'L', 1}, {'L', 1, kStreak}}},
        Case{"OneThreeTwoSixAdvancesOnWins",
             plan(StakePlanKind::OneThreeTwoSix),
             {.baseStake = 0.5},
             {{'W', 1.5},
              {'W', 1},
              {'W', 3},
              {'W', 0.5},
              {'W', 1.5},
              {'L', 0.5},
              {'W', 1.5},
              {'W', 1},
              {'L', 0.5}}},
        Case{"CustomLadderEndingInAHalt",
             ladder({1, 2, 5}, false),
             {},
             {{'L', 2}, {'L', 5}, {'L', 5, kLadderEnd}, {'L', 5, kLadderEnd}, {'W', 1}, {'L', 2}}},
        Case{"CustomLadderStartingAgain",
             ladder({1, 2, 5}, true),
             {},
             {{'L', 2}, {'L', 5}, {'L', 1}, {'L', 2}, {'W', 1}}},
        Case{"CustomLadderStepAboveMaxStakeHalts",
             ladder({3, 6, 60}, false),
             limits(50),
             {{'L', 6}, {'L', 6, kMaxStake}, {'W', 3}}},
        Case{"MartingaleAfterThreeLosses",
             martingaleAfter(3),
             {},
             {{'L', 1}, {'L', 1}, {'L', 2}, {'L', 4}, {'L', 4, kStreak}, {'W', 1}, {'L', 1}}},
        Case{"MartingaleAfterLossesUpToMaxStake",
             martingaleAfter(2),
             limits(10, 10),
             {{'L', 1}, {'L', 2}, {'L', 4}, {'L', 8}, {'L', 8, kMaxStake}, {'W', 1}}}),
    [](const auto& info) { return info.param.name; });

TEST(StakePlan, RiskSettingsAndAnEmptyLadderLeaveTheRiskManagersSizing) {
  EXPECT_EQ(makeStakePlan({}, {}), nullptr);
  EXPECT_EQ(makeStakePlan(ladder({}, true), {}), nullptr);
}

TEST(StakePlan, ACustomLadderStartsAtItsFirstStep) {
  RiskManager risk({.baseStake = 1});
  risk.setPlan(makeStakePlan(ladder({3, 6}, false), {}));
  EXPECT_EQ(risk.getNextStake(), 3);
}

TEST(StakePlan, MartingaleSwitchIsNotReadWithAPlan) {
  RiskConfig config{.useMartingale = true};
  RiskManager risk(config);
  risk.setPlan(makeStakePlan(plan(StakePlanKind::DAlembert), config));
  risk.onLoss(1);
  risk.onLoss(2);
  EXPECT_EQ(risk.getNextStake(), 3);
}

TEST(StakePlan, SettingAPlanKeepsTheCountAndTheTotal) {
  RiskConfig config{.useMartingale = true};
  RiskManager risk(config);
  risk.onLoss(1);
  risk.onLoss(2);
  risk.setPlan(makeStakePlan(plan(StakePlanKind::DAlembert), config));
  EXPECT_EQ(risk.getNextStake(), 1);
  EXPECT_EQ(risk.consecutiveLosses(), 2);
  EXPECT_EQ(risk.dailyLoss(), 3);
  risk.setPlan(nullptr);
  risk.onLoss(1);
  EXPECT_EQ(risk.getNextStake(), 2);
  EXPECT_EQ(risk.consecutiveLosses(), 3);
}

TEST(StakePlan, ANewBaseStakeStartsThePlanAgain) {
  RiskManager risk({});
  risk.setPlan(makeStakePlan(plan(StakePlanKind::DAlembert), {}));
  risk.onLoss(1);
  risk.onLoss(2);
  risk.updateConfig({.baseStake = 2});
  EXPECT_EQ(risk.getNextStake(), 2);
  risk.onLoss(2);
  EXPECT_EQ(risk.getNextStake(), 4);
  risk.updateConfig({.baseStake = 2, .maxStake = 60});
  EXPECT_EQ(risk.getNextStake(), 4);
}

TEST(StakePlan, FollowsANewMultiplier) {
  RiskManager risk({});
  risk.setPlan(makeStakePlan(martingaleAfter(1), {}));
  risk.onLoss(1);
  risk.updateConfig({.martingaleMultiplier = 3});
  risk.onLoss(2);
  EXPECT_EQ(risk.getNextStake(), 6);
}

TEST(StakePlan, ReturnToBaseStakeRestartsThePlan) {
  RiskManager risk({});
  risk.setPlan(makeStakePlan(plan(StakePlanKind::OneThreeTwoSix), {}));
  risk.onWin();
  risk.onWin();
  risk.returnToBaseStake();
  EXPECT_EQ(risk.getNextStake(), 1);
  risk.onWin();
  EXPECT_EQ(risk.getNextStake(), 3);
}

TEST(RiskManager, ReturnToBaseStakeEndsAMartingaleRunButKeepsItsCount) {
  RiskManager risk({.useMartingale = true});
  risk.onLoss(1);
  risk.onLoss(2);
  risk.returnToBaseStake();
  EXPECT_EQ(risk.getNextStake(), 1);
  EXPECT_EQ(risk.consecutiveLosses(), 2);
}

TEST(RiskManager, TheDaysLossTotalCountsTowardsTheLimit) {
  RiskManager risk({});
  risk.setDailyLoss(99);
  EXPECT_THROW(risk.onLoss(1), RiskHalt);
  risk.setDailyLoss(0);
  risk.onLoss(1);
  EXPECT_EQ(risk.dailyLoss(), 1);
}

TEST(RiskManager, ACopyRunsAheadWithoutMovingTheOriginal) {
  RiskManager risk({});
  risk.setPlan(makeStakePlan(plan(StakePlanKind::OneThreeTwoSix), {}));
  risk.onWin();
  RiskManager copy = risk;
  copy.onWin();
  copy.onWin();
  EXPECT_EQ(copy.getNextStake(), 6);
  risk.onWin();
  EXPECT_EQ(risk.getNextStake(), 2);
  copy = risk;
  copy.onWin();
  EXPECT_EQ(copy.getNextStake(), 6);
  EXPECT_EQ(risk.getNextStake(), 2);
}

}  // namespace
}  // namespace nalvor::trading
