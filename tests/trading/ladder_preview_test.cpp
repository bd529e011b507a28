#include "trading/ladder_preview.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "trading/stake_plan.h"

namespace nalvor::trading {
namespace {

RiskManager withPlan(RiskConfig config, MoneySettings money) {
  RiskManager risk(config);
  risk.setPlan(makeStakePlan(money, config));
  return risk;
}

struct Run {
  std::string name;
  RiskManager risk;
};

void PrintTo(const Run& run, std::ostream* out) { *out << run.name; }

class PreviewEqualsTrading : public ::testing::TestWithParam<Run> {};

// The rows are what the live manager then proposes loss after loss, and the halt comes at the
// same loss with the same text.
TEST_P(PreviewEqualsTrading, StakesAndHaltMatchTheManagersOwnRun) {
  RiskManager live = GetParam().risk;
  LadderPreview preview = previewLosingRun(live, 1.95, std::nullopt, 1000);
  ASSERT_TRUE(preview.haltText.has_value());
  ASSERT_EQ(preview.steps.size(), static_cast<std::size_t>(preview.survives + 1));
  EXPECT_EQ(live.getNextStake(), preview.steps.front().stake) << "the preview moved the manager";
  double lostBefore = live.dailyLoss();
  for (const LadderStep& step : preview.steps) {
    EXPECT_EQ(live.getNextStake(), step.stake) << "loss " << step.loss;
    std::optional<std::string> halt;
    try {
      live.onLoss(live.getNextStake());
    } catch (const RiskHalt& raised) {
      halt = raised.what();
    }
    EXPECT_EQ(halt, step.haltText) << "loss " << step.loss;
    EXPECT_EQ(live.dailyLoss() - lostBefore, step.lostSoFar) << "loss " << step.loss;
  }
  EXPECT_EQ(preview.steps.back().haltText, preview.haltText);
}

RiskManager midRun() {
  RiskManager risk = withPlan({}, {.plan = StakePlanKind::OneThreeTwoSix});
  risk.onLoss(1);
  risk.onWin();
  risk.onWin();
  return risk;
}

RiskManager martingaleAfterTwoLosses() {
  RiskManager risk({.useMartingale = true, .maxConsecutiveLosses = 10});
  risk.onLoss(1);
  risk.onLoss(2);
  return risk;
}

INSTANTIATE_TEST_SUITE_P(
    , PreviewEqualsTrading,
    ::testing::Values(
        Run{"Flat", RiskManager({})}, Run{"Martingale", RiskManager({.useMartingale = true})},
        Run{"MartingaleAlreadyTwoLossesIn", martingaleAfterTwoLosses()},
        Run{"DAlembert", withPlan({}, {.plan = StakePlanKind::DAlembert})},
        Run{"OscarsGrind", withPlan({}, {.plan = StakePlanKind::OscarsGrind})},
        Run{"ReverseMartingale", withPlan({}, {.plan = StakePlanKind::ReverseMartingale})},
        Run{"OneThreeTwoSixMidRun", midRun()},
        Run{"CustomLadderHalting",
            withPlan({}, {.plan = StakePlanKind::CustomLadder, .ladder = {1, 2, 5}})},
        Run{"CustomLadderRestarting",
            withPlan({.maxConsecutiveLosses = 8}, {.plan = StakePlanKind::CustomLadder,
                                                   .ladder = {1, 2},
                                                   .ladderRestarts = true})},
        Run{"MartingaleAfterLossesToMaxStake",
            withPlan({.maxConsecutiveLosses = 20},
                     {.plan = StakePlanKind::MartingaleAfterLosses, .martingaleAfterLosses = 2})}),
    [](const auto& info) { return info.param.name; });

TEST(LadderPreview, DefaultsWithMartingaleOn) {
  LadderPreview preview = previewLosingRun(RiskManager({.useMartingale = true}), 1.95, 100);
  std::vector<double> stakes, lost;
  for (const LadderStep& step : preview.steps) {
    stakes.push_back(step.stake);
    lost.push_back(step.lostSoFar);
  }
  EXPECT_EQ(stakes, (std::vector<double>{1, 2, 4, 8, 16}));
  EXPECT_EQ(lost, (std::vector<double>{1, 3, 7, 15, 31}));
  EXPECT_DOUBLE_EQ(*preview.steps[1].profitIfWon, 1.9);
  EXPECT_EQ(preview.steps[4].balanceAfter, 69);
  EXPECT_EQ(preview.steps[4].haltText, "Circuit breaker: max consecutive losses reached.");
  EXPECT_FALSE(preview.steps[3].haltText);
  EXPECT_EQ(preview.survives, 4);
  EXPECT_EQ(preview.lostAtHalt, 31);
  EXPECT_EQ(survivalSummary(preview),
            "Survives 4 losses in a row; the 5th halts (circuit breaker) with $31.00 lost.");
}

TEST(LadderPreview, UnknownPayoutAndBalanceLeaveThoseColumnsEmpty) {
  LadderPreview preview = previewLosingRun(RiskManager({}), std::nullopt, std::nullopt);
  EXPECT_FALSE(preview.steps[0].profitIfWon);
  EXPECT_FALSE(preview.steps[0].balanceAfter);
  EXPECT_FALSE(preview.steps[0].pastBalance);
}

// The balance runs out before the breaker: the run stops where the broker would refuse the stake,
// and the rows past it stay, marked, up to the limit's own halt.
TEST(LadderPreview, RowsPastTheBalanceAreMarkedAndStopTheRun) {
  LadderPreview preview = previewLosingRun(RiskManager({.useMartingale = true}), 1.95, 10);
  std::vector<bool> past;
  for (const LadderStep& step : preview.steps) past.push_back(step.pastBalance);
  EXPECT_EQ(past, (std::vector<bool>{false, false, false, true, true}));
  EXPECT_EQ(preview.steps[3].balanceAfter, -5);
  EXPECT_EQ(preview.steps[4].haltText, "Circuit breaker: max consecutive losses reached.");
  EXPECT_EQ(survivalSummary(preview),
            "Survives 3 losses in a row; the 4th halts (balance) with $7.00 lost.");
}

TEST(LadderPreview, TheRunGoesOnPastTheRowsShown) {
  LadderPreview preview = previewLosingRun(RiskManager({}), 1.95, std::nullopt, 30);
  EXPECT_EQ(preview.steps.size(), 30u);
  EXPECT_EQ(survivalSummary(preview),
            "Survives 99 losses in a row; the 100th halts (daily loss limit) with $100.00 lost.");

  LadderPreview endless =
      previewLosingRun(RiskManager({.dailyLossLimit = 1e9}), 1.95, std::nullopt, 30);
  EXPECT_EQ(endless.steps.size(), 30u);
  EXPECT_FALSE(endless.haltText);
  EXPECT_EQ(survivalSummary(endless), "Survives 1000 losses in a row or more; no limit halts it.");
}

struct Summary {
  std::string name;
  RiskManager risk;
  std::string text;
};

void PrintTo(const Summary& summary, std::ostream* out) { *out << summary.name; }

class SurvivalSummaries : public ::testing::TestWithParam<Summary> {};

TEST_P(SurvivalSummaries, NameTheLossAndTheHalt) {
  EXPECT_EQ(survivalSummary(previewLosingRun(GetParam().risk, 1.95, 1000)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    , SurvivalSummaries,
    ::testing::Values(
        Summary{"DAlembert", withPlan({}, {.plan = StakePlanKind::DAlembert}),
                "Survives 4 losses in a row; the 5th halts (circuit breaker) with $15.00 lost."},
        Summary{"LadderEnd",
                withPlan({}, {.plan = StakePlanKind::CustomLadder, .ladder = {1, 2, 5}}),
                "Survives 2 losses in a row; the 3rd halts (ladder end) with $8.00 lost."},
        Summary{"MaxStake", RiskManager({.useMartingale = true, .maxConsecutiveLosses = 10}),
                "Survives 5 losses in a row; the 6th halts (max stake) with $63.00 lost."},
        Summary{"CentsAreKept", RiskManager({.useMartingale = true, .baseStake = 0.35}),
                "Survives 4 losses in a row; the 5th halts (circuit breaker) with $10.85 lost."},
        Summary{"FirstLoss", RiskManager({.dailyLossLimit = 1}),
                "The 1st loss halts (daily loss limit) with $1.00 lost."},
        Summary{"OneLoss", RiskManager({.dailyLossLimit = 2}),
                "Survives 1 loss in a row; the 2nd halts (daily loss limit) with $2.00 lost."},
        Summary{"Third", RiskManager({.dailyLossLimit = 3}),
                "Survives 2 losses in a row; the 3rd halts (daily loss limit) with $3.00 lost."},
        Summary{"Eleventh", RiskManager({.dailyLossLimit = 11}),
                "Survives 10 losses in a row; the 11th halts (daily loss limit) with $11.00 lost."},
        Summary{"Twelfth", RiskManager({.dailyLossLimit = 12}),
                "Survives 11 losses in a row; the 12th halts (daily loss limit) with $12.00 lost."},
        Summary{"Thirteenth", RiskManager({.dailyLossLimit = 13}),
                "Survives 12 losses in a row; the 13th halts (daily loss limit) with $13.00 lost."},
        Summary{"TwentyFirst", RiskManager({.dailyLossLimit = 21}),
                "Survives 20 losses in a row; the 21st halts (daily loss limit) with $21.00 lost."},
        Summary{"TwentySecond", RiskManager({.dailyLossLimit = 22}),
                "Survives 21 losses in a row; the 22nd halts (daily loss limit) with $22.00 lost."},
        Summary{"HundredAndEleventh", RiskManager({.dailyLossLimit = 111}),
                "Survives 110 losses in a row; the 111th halts (daily loss limit) with $111.00 "
                "lost."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nalvor::trading
