/*
 * Plays sequences of losses, wins and settings changes into a RiskManager and checks what comes
 * out. A table of cases gives each sequence with the halt text due at each event and the figures
 * due after the last one; one parameterized test runs them all, catching halts so that a sequence
 * goes on past them. Small builders assemble events and settings, each changing a copy. Separate
 * tests cover the starting state, unrounded stakes and the type of the exception.
 */
#include "trading/risk_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nalvor::trading {
namespace {

// Halts are told apart by their full text alone, so a change of wording in the manager must be
// made here too.
constexpr const char* kDaily = "Daily loss limit reached. Trading halted.";
constexpr const char* kStreak = "Circuit breaker: max consecutive losses reached.";
constexpr const char* kMaxStake = "Next stake exceeds max stake. Trading halted.";

// One event told to the manager, and the halt it must raise ("" for none).
struct Event {
  // A loss reads only the amount and an update only the config; a win needs neither.
  enum Kind { Loss, Win, Update } kind;
  double amount = 0;
  RiskConfig config{};
  // The defaults let a brace list stop early, as in win(). An empty text is checked as well, so an
  // unexpected halt fails the case.
  std::string halt{};
};

Event loss(double amount, std::string halt = "") {
  return {Event::Loss, amount, {}, std::move(halt)};
}
Event win() { return {Event::Win}; }
Event update(RiskConfig config) { return {Event::Update, 0, config}; }

std::vector<Event> losses(int count, double amount) {
  // Parentheses pick the constructor that repeats one element count times; none of these losses
  // may halt.
  return std::vector<Event>(count, loss(amount));
}

// Taking the left side by value gives a copy to append to, so a long flat run can be joined to the
// few events that matter.
std::vector<Event> operator+(std::vector<Event> a, const std::vector<Event>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

RiskConfig martingale(RiskConfig config = {}) {
  config.useMartingale = true;
  return config;
}

struct Case {
  std::string name;
  RiskConfig config;
  std::vector<Event> events;
  // The stake, count and total are those after the last event, even when that event halted.
  double stake;
  int count;
  double dailyLoss;
};

class RiskManagerCases : public ::testing::TestWithParam<Case> {};

// A halt ends the event but not the sequence, so the final figures also show what a halted loss
// leaves behind. Figures are compared exactly, which works because the table's amounts, whole
// numbers and halves, have exact binary forms.
TEST_P(RiskManagerCases, JudgesEachEventInTurn) {
  const Case& c = GetParam();
  RiskManager risk(c.config);
  for (std::size_t i = 0; i < c.events.size(); ++i) {
    const Event& e = c.events[i];
    // Declared inside the loop so that a halt from one event can't be taken for the next one's.
    std::string raised;
    try {
      switch (e.kind) {
        case Event::Loss:
          risk.onLoss(e.amount);
          break;
        case Event::Win:
          risk.onWin();
          break;
        case Event::Update:
          risk.updateConfig(e.config);
          break;
      }
    } catch (const RiskHalt& halt) {
      raised = halt.what();
    }
    EXPECT_EQ(raised, e.halt) << "event " << i;
  }
  EXPECT_EQ(risk.getNextStake(), c.stake);
  EXPECT_EQ(risk.consecutiveLosses(), c.count);
  EXPECT_EQ(risk.dailyLoss(), c.dailyLoss);
}

// Raises or lowers two limits together so that one halt can be tested without another coming
// first: with 10 losses allowed, the sixth loss gets as far as the stake test, where doubling 32
// gives 64, above 50.
RiskConfig withLimits(RiskConfig config, int maxLosses, double maxStake) {
  config.maxConsecutiveLosses = maxLosses;
  config.maxStake = maxStake;
  return config;
}

// The member pointer lets one helper set whichever double field a case is about, leaving the
// others at the values passed in.
RiskConfig with(RiskConfig config, double RiskConfig::*field, double value) {
  config.*field = value;
  return config;
}

// The totals show how far a halted loss gets. At the daily limit it is added to the total only:
// after 63 lost, a loss of 64 gives 127, while the count stays 6 and the stake 64. At the streak
// or stake limit it is counted too, but the stake stays: losing 32 makes the count 6 and keeps 32.
// With martingale off, losses leave the count alone. The lambda turns case names into test names,
// so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    , RiskManagerCases,
    ::testing::Values(
        Case{"FlatLossesNeverMoveTheStakeAndTheHundredthHalts",
             {},
             losses(99, 1) + std::vector{loss(1, kDaily)},
             1,
             0,
             100},
        Case{"FlatHaltRepeatsAtEveryFurtherLoss",
             {},
             losses(99, 1) + std::vector{loss(1, kDaily), win(), loss(1, kDaily)},
             1,
             0,
             101},
        Case{"RaisingTheLimitAboveTheTotalLetsLossesThrough",
             {},
             losses(99, 1) + std::vector{loss(1, kDaily),
                                         update(with({}, &RiskConfig::dailyLossLimit, 200)),
                                         loss(1)},
             1,
             0,
             101},
        Case{"MartingaleDoublesUpToSixteen",
             martingale(),
             {loss(1), loss(2), loss(4), loss(8)},
             16,
             4,
             15},
        Case{"FifthLossInARowTripsTheCircuitBreaker",
             martingale(),
             {loss(1), loss(2), loss(4), loss(8), loss(16, kStreak)},
             16,
             5,
             31},
        Case{"CircuitBreakerRepeatsUntilAWin",
             martingale(),
             {loss(1), loss(2), loss(4), loss(8), loss(16, kStreak), loss(16, kStreak), win(),
              loss(1)},
             2,
             1,
             48},
        Case{"NextStakeAboveTheMaximumHaltsAndIsNotStored",
             withLimits(martingale(), 10, 50),
             {loss(1), loss(2), loss(4), loss(8), loss(16), loss(32, kMaxStake)},
             32,
             6,
             63},
        Case{"DailyLimitWinsOverTheOtherTests",
             withLimits(martingale(), 10, 1000),
             {loss(1), loss(2), loss(4), loss(8), loss(16), loss(32), loss(64, kDaily)},
             64,
             6,
             127},
        Case{"NextStakeEqualToTheMaximumIsAccepted",
             with(martingale(), &RiskConfig::baseStake, 25),
             {loss(25), loss(50, kMaxStake)},
             50,
             2,
             75},
        Case{"ZeroLimitHaltsALossOfZero",
             with({}, &RiskConfig::dailyLossLimit, 0),
             {loss(0, kDaily)},
             1,
             0,
             0},
        Case{"NegativeLimitHaltsTheFirstLoss",
             with(martingale(), &RiskConfig::dailyLossLimit, -5),
             {loss(1, kDaily)},
             1,
             0,
             1},
        Case{"TheFactorAppliesToTheProposedStakeNotTheLostOne",
             martingale(),
             {loss(1), loss(7)},
             4,
             2,
             8},
        Case{"WinClearsTheRunButNotTheLossTotal",
             martingale(),
             {loss(1), loss(2), loss(4), win()},
             1,
             0,
             7},
        Case{"SwitchingMartingaleOffLeavesARaisedStake",
             martingale(),
             {loss(1), loss(2), update({})},
             4,
             2,
             3},
        Case{"ALossWithMartingaleOffReturnsToTheBaseStake",
             martingale(),
             {loss(1), loss(2), update({}), loss(4)},
             1,
             2,
             7},
        Case{"SwitchingMartingaleBackOnContinuesTheCount",
             martingale(),
             {loss(1), loss(2), loss(4), update({}), update(martingale()), loss(8),
              loss(16, kStreak)},
             16,
             5,
             31},
        Case{"NewBaseStakeWithMartingaleOffTakesEffectAtOnce",
             {},
             {update(with({}, &RiskConfig::baseStake, 2.5))},
             2.5,
             0,
             0},
        Case{"NewBaseStakeWithMartingaleOnWaitsForTheNextWin",
             martingale(),
             {loss(1), update(with(martingale(), &RiskConfig::baseStake, 3))},
             2,
             1,
             1},
        Case{"NewBaseStakeWithMartingaleOnAppliesAfterTheWin",
             martingale(),
             {loss(1), update(with(martingale(), &RiskConfig::baseStake, 3)), win()},
             3,
             0,
             1},
        Case{"SameBaseStakeNeverTouchesTheStake",
             martingale(),
             {loss(1), update(with({}, &RiskConfig::maxStake, 10))},
             2,
             1,
             1},
        Case{"NewMultiplierAppliesAtTheNextLoss",
             martingale(),
             {loss(1), update(with(martingale(), &RiskConfig::martingaleMultiplier, 3)), loss(2)},
             6,
             2,
             3}),
    [](const auto& info) { return info.param.name; });

TEST(RiskManager, StartsAtTheBaseStake) {
  // A base stake of 2.5 rather than the default of 1 shows that the first stake comes from the
  // settings given.
  RiskManager risk(with({}, &RiskConfig::baseStake, 2.5));
  EXPECT_EQ(risk.getNextStake(), 2.5);
  EXPECT_EQ(risk.consecutiveLosses(), 0);
  EXPECT_EQ(risk.dailyLoss(), 0);
}

TEST(RiskManager, StakesAreNeverRounded) {
  RiskManager risk(with(martingale(), &RiskConfig::martingaleMultiplier, 2.1));
  std::vector<double> stakes{risk.getNextStake()};
  for (int i = 0; i < 3; ++i) {
    // Losing the proposed stake each time follows the progression; three losses totalling 7.51
    // stay below the limits, so nothing halts.
    risk.onLoss(risk.getNextStake());
    stakes.push_back(risk.getNextStake());
  }
  // The product of doubles ends in 9.261000000000001. The second check proves that this literal
  // differs from 9.261, so rounding anywhere would fail the first.
  EXPECT_EQ(stakes, (std::vector<double>{1, 2.1, 4.41, 9.261000000000001}));
  EXPECT_NE(stakes.back(), 9.261);
}

TEST(RiskHalt, IsTheSystemsErrorKind) {
  RiskManager risk(with({}, &RiskConfig::dailyLossLimit, 1));
  // EXPECT_THROW also accepts types derived from Error, so this holds as long as a handler for
  // Error would catch a halt.
  EXPECT_THROW(risk.onLoss(1), Error);
}

}  // namespace
}  // namespace nalvor::trading
