#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "replay/replay.h"
#include "trading/protections.h"

namespace nalvor::replay {
namespace {

constexpr const char* kDailyLimit = "Daily loss limit reached. Trading halted.";
constexpr const char* kBreaker = "Circuit breaker: max consecutive losses reached.";
constexpr const char* kLadderEnd = "Stake ladder finished. Trading halted.";

OddsOptions optionsOf(int sessions, int minutes, std::uint64_t seed = 7) {
  OddsOptions options;
  options.sessions = sessions;
  options.sessionMinutes = minutes;
  options.seed = seed;
  options.zone = [](platform::WallTime) { return std::chrono::seconds(0); };
  return options;
}

double haltShare(const OddsResult& result, const std::string& text) {
  for (const auto& [halt, share] : result.halts) {
    if (halt == text) return share;
  }
  return 0;
}

// P(X >= k) for X ~ Binomial(n, q).
double binomialTail(int n, double q, int k) {
  double tail = 0;
  for (int i = k; i <= n; ++i) {
    double logTerm = std::lgamma(n + 1.0) - std::lgamma(i + 1.0) - std::lgamma(n - i + 1.0) +
                     i * std::log(q) + (n - i) * std::log1p(-q);
    tail += std::exp(logTerm);
  }
  return tail;
}

// The chance of a run of at least `run` losses in `n` trades that each lose with chance q.
double longRunChance(int n, double q, int run) {
  std::vector<double> inRun(static_cast<std::size_t>(run), 0.0);  // no run yet, ending in i losses
  inRun[0] = 1;
  double reached = 0;
  for (int trade = 0; trade < n; ++trade) {
    std::vector<double> next(inRun.size(), 0.0);
    for (int i = 0; i < run; ++i) {
      next[0] += inRun[i] * (1 - q);
      if (i + 1 == run) {
        reached += inRun[i] * q;
      } else {
        next[i + 1] += inRun[i] * q;
      }
    }
    inRun = next;
  }
  return reached;
}

void expectWithinFourErrors(double simulated, double exact, int sessions) {
  const double error = std::sqrt(exact * (1 - exact) / sessions);
  EXPECT_NEAR(simulated, exact, 4 * error) << "exact " << exact << ", one error " << error;
}

// Digit contracts win with a fixed chance under the market model: the exit quote's last digit is
// even over 0 to 9 (a match 1 in 10, a difference 9 in 10). Every ten seconds of a session is one
// trade, and every loss counts its whole stake towards the daily loss total, wins or not.
struct LimitCase {
  const char* contractType;
  double lossChance;
  int minutes;
  int lossesAllowed;
};

class DailyLossLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(DailyLossLimit, HaltsAsOftenAsTheBinomialTailSays) {
  const auto& c = GetParam();
  TradingSettings settings;
  settings.symbol = "R_100";
  settings.contractType = c.contractType;
  settings.digit = 3;
  settings.stake = 1;
  settings.risk.useMartingale = false;
  settings.risk.maxConsecutiveLosses = 1000;
  settings.risk.dailyLossLimit = c.lossesAllowed * settings.stake;
  RunControl control;
  const int sessions = 20000;
  const auto result = simulateSessions(settings, optionsOf(sessions, c.minutes), control);

  ASSERT_EQ(result.sessions, sessions);
  const int trades = c.minutes * 6;
  expectWithinFourErrors(haltShare(result, kDailyLimit),
                         binomialTail(trades, c.lossChance, c.lossesAllowed), sessions);
  EXPECT_EQ(result.halts.size(), 1u);
  EXPECT_EQ(result.takeProfit, 0);
  EXPECT_DOUBLE_EQ(control.progress.load(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DailyLossLimit,
                         ::testing::Values(LimitCase{"DIGITDIFF", 0.1, 10, 9},
                                           LimitCase{"DIGITDIFF", 0.1, 60, 40},
                                           LimitCase{"DIGITMATCH", 0.9, 10, 56}),
                         [](const auto& info) {
                           const auto& c = info.param;
                           return std::string(c.contractType) + "_" + std::to_string(c.minutes) +
                                  "min_" + std::to_string(c.lossesAllowed) + "losses";
                         });

// With martingale on the breaker counts losses in a row; a multiplier of 1 keeps the stakes flat,
// so the halt is the first run of that many losses in a row. A Custom Ladder of that many steps
// that does not restart halts at the same run: each loss moves one step on, a win back to the
// first.
struct BreakerCase {
  const char* contractType;
  double lossChance;
  int minutes;
  int lossesInRow;
  bool ladder = false;
};

class ConsecutiveLosses : public ::testing::TestWithParam<BreakerCase> {};

TEST_P(ConsecutiveLosses, HaltsAsOftenAsTheRunLengthChanceSays) {
  const auto& c = GetParam();
  TradingSettings settings;
  settings.contractType = c.contractType;
  settings.digit = 8;
  settings.risk.dailyLossLimit = 1e9;
  if (c.ladder) {
    settings.money.plan = trading::StakePlanKind::CustomLadder;
    settings.money.ladder.assign(static_cast<std::size_t>(c.lossesInRow), 1.0);
    settings.risk.maxConsecutiveLosses = c.lossesInRow + 1;
  } else {
    settings.risk.useMartingale = true;
    settings.risk.martingaleMultiplier = 1;
    settings.risk.maxConsecutiveLosses = c.lossesInRow;
  }
  RunControl control;
  const int sessions = 20000;
  const auto result = simulateSessions(settings, optionsOf(sessions, c.minutes), control);

  expectWithinFourErrors(haltShare(result, c.ladder ? kLadderEnd : kBreaker),
                         longRunChance(c.minutes * 6, c.lossChance, c.lossesInRow), sessions);
  EXPECT_EQ(result.halts.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsecutiveLosses,
                         ::testing::Values(BreakerCase{"DIGITDIFF", 0.1, 60, 3},
                                           BreakerCase{"DIGITMATCH", 0.9, 10, 20},
                                           BreakerCase{"DIGITDIFF", 0.1, 60, 2, true}),
                         [](const auto& info) {
                           const auto& c = info.param;
                           return std::string(c.contractType) + "_" + std::to_string(c.minutes) +
                                  "min_" + std::to_string(c.lossesInRow) + "inARow" +
                                  (c.ladder ? "_ladder" : "");
                         });

// The daily loss total starts again at the trading day's boundary. Sessions from 12:00 UTC with
// the day starting at 12:30: the contracts bought up to 12:29:40 settle before it (178), the rest
// after (182), so the halt comes when either day loses enough.
TEST(SimulateSessions, TheTradingDayStartsTheLossTotalAgain) {
  TradingSettings settings;
  settings.contractType = "DIGITDIFF";
  settings.digit = 0;
  settings.risk.dailyLossLimit = 24;
  settings.money.tradingDayOn = true;
  settings.money.tradingDayStartsAt = 12 * 60 + 30;
  RunControl control;
  const int sessions = 20000;
  auto options = optionsOf(sessions, 60);
  options.start = platform::WallTime(std::chrono::seconds(1767268800));  // 12:00 UTC
  const auto result = simulateSessions(settings, options, control);

  const double exact = 1 - (1 - binomialTail(178, 0.1, 24)) * (1 - binomialTail(182, 0.1, 24));
  expectWithinFourErrors(haltShare(result, kDailyLimit), exact, sessions);
}

// Outside the trading hours the auto-trader waits; the hours are read in the local zone.
TEST(SimulateSessions, BuysOnlyWithinTheTradingHours) {
  struct Case {
    int startMinuteUtc;
    int zoneHours;
    double contracts;
  };
  // From 16:55 local time with trading until 17:00: the buys at 16:55:10 to 16:59:50. From 08:50
  // with trading from 09:00: the buys at 09:00:00 to 09:50:00.
  for (const auto& c : {Case{16 * 60 + 55, 0, 29}, Case{15 * 60 + 55, 1, 29},
                        Case{17 * 60 + 30, 0, 0}, Case{8 * 60 + 50, 0, 301}}) {
    TradingSettings settings;
    settings.risk.dailyLossLimit = 1e9;
    settings.money.tradingHoursOn = true;
    settings.money.tradeFrom = 9 * 60;
    settings.money.tradeUntil = 17 * 60;
    auto options = optionsOf(20, 60);
    options.start = platform::WallTime(std::chrono::seconds(1767225600 + c.startMinuteUtc * 60));
    options.zone = [hours = c.zoneHours](platform::WallTime) { return std::chrono::hours(hours); };
    RunControl control;
    const auto result = simulateSessions(settings, options, control);
    EXPECT_DOUBLE_EQ(result.meanContracts, c.contracts) << c.startMinuteUtc;
    EXPECT_TRUE(result.halts.empty());
  }
}

// Settings that use most rules at once: a martingale, a take-profit, a pause and its resumption.
TradingSettings busySettings() {
  TradingSettings settings;
  settings.symbol = "R_50";
  settings.contractType = "PUT";
  settings.stake = 0.5;
  settings.risk.useMartingale = true;
  settings.risk.maxStake = 6;
  settings.risk.maxConsecutiveLosses = 8;
  settings.risk.dailyLossLimit = 40;
  settings.money.takeProfitOn = true;
  settings.money.takeProfit = 6;
  settings.money.pauseAfterLossesOn = true;
  settings.money.pauseAfterLosses = 3;
  settings.money.pauseMinutes = 2;
  settings.money.resumeAtBaseStake = true;
  return settings;
}

TEST(SimulateSessions, TheSameSeedGivesTheSameResultWhateverTheThreads) {
  const auto settings = busySettings();
  auto options = optionsOf(1001, 60, 42);
  RunControl control;
  options.threads = 1;
  const auto one = simulateSessions(settings, options, control);
  options.threads = 2;
  const auto two = simulateSessions(settings, options, control);
  options.threads = 5;
  const auto five = simulateSessions(settings, options, control);

  EXPECT_EQ(one, two);
  EXPECT_EQ(one, five);
  // The settings reach every kind of ending, so the comparison covers them all.
  EXPECT_GT(one.takeProfit, 0);
  EXPECT_GT(haltShare(one, kDailyLimit), 0);
  EXPECT_GT(haltShare(one, "Next stake exceeds max stake. Trading halted."), 0);
  EXPECT_GE(one.histogram.size(), 20u);

  options.seed = 43;
  const auto other = simulateSessions(settings, options, control);
  EXPECT_NE(other.histogram, one.histogram);
  EXPECT_NE(other.meanProfit, one.meanProfit);
}

TEST(SimulateSessions, SummarisesTheSessionsProfits) {
  const auto settings = busySettings();
  RunControl control;
  const auto result = simulateSessions(settings, optionsOf(2000, 60), control);

  ASSERT_EQ(result.sessions, 2000);
  EXPECT_LE(result.p5Profit, result.medianProfit);
  EXPECT_LE(result.medianProfit, result.p95Profit);
  EXPECT_LT(result.p5Profit, result.p95Profit);
  int counted = 0;
  for (std::size_t i = 0; i < result.histogram.size(); ++i) {
    const auto& bin = result.histogram[i];
    EXPECT_LT(bin.from, bin.to);
    if (i > 0) {
      EXPECT_DOUBLE_EQ(bin.from, result.histogram[i - 1].to);
    }
    counted += bin.sessions;
  }
  EXPECT_EQ(counted, result.sessions);
  EXPECT_LE(result.histogram.front().from, result.p5Profit);
  EXPECT_GE(result.histogram.back().to, result.p95Profit);
  // Halts, take-profits and sessions that ran to their end share the sessions between them.
  double ended = result.takeProfit;
  for (const auto& halt : result.halts) ended += halt.second;
  EXPECT_LE(ended, 1.0 + 1e-12);
  for (std::size_t i = 1; i < result.halts.size(); ++i) {
    EXPECT_GE(result.halts[i - 1].second, result.halts[i].second);
  }
  // Take-profit ends a session at a profit of at least the target.
  EXPECT_GE(result.p95Profit, settings.money.takeProfit);
}

// The desk buys at each period without waiting for the last contract to settle: on an index that
// ticks every two seconds a contract settles after the next buy, on a one-second index before it.
// The limit of trades per day counts settled contracts, so the slower index buys one more.
TEST(SimulateSessions, BuysAsTheDeskDoesBeforeTheLastContractSettled) {
  struct Case {
    const char* symbol;
    double contracts;
  };
  for (const auto& c : {Case{"R_100", 8}, Case{"1HZ100V", 7}}) {
    TradingSettings settings;
    settings.symbol = c.symbol;
    settings.risk.dailyLossLimit = 1e9;
    settings.money.maxTradesPerDayOn = true;
    settings.money.maxTradesPerDay = 7;
    RunControl control;
    const auto result = simulateSessions(settings, optionsOf(50, 60), control);
    EXPECT_DOUBLE_EQ(result.meanContracts, c.contracts) << c.symbol;
    EXPECT_DOUBLE_EQ(haltShare(result, "Max trades per day reached. Trading halted."), 1.0)
        << c.symbol;
  }
}

TEST(SimulateSessions, APauseHoldsBackBuysForItsMinutes) {
  // Matches lose nine times in ten: nearly every loss pauses for ten minutes, so a one-hour
  // session buys a few contracts between pauses instead of 360.
  TradingSettings settings;
  settings.contractType = "DIGITMATCH";
  settings.risk.dailyLossLimit = 1e9;
  settings.money.pauseAfterLossesOn = true;
  settings.money.pauseAfterLosses = 1;
  settings.money.pauseMinutes = 10;
  RunControl control;
  const auto result = simulateSessions(settings, optionsOf(200, 60), control);
  EXPECT_TRUE(result.halts.empty());
  // A loss settles about 12 s after its buy, the buy after it is already open; each pause lasts
  // 600 s and the first buy after it comes at the next period.
  EXPECT_GT(result.meanContracts, 6);
  EXPECT_LT(result.meanContracts, 16);
}

TEST(SimulateSessions, ACancelledRunReturnsWhatItHasDone) {
  TradingSettings settings;
  settings.risk.dailyLossLimit = 1e9;
  auto options = optionsOf(200000, 8 * 60);
  RunControl control;
  OddsResult result;
  std::thread run([&] { result = simulateSessions(settings, options, control); });
  while (control.progress.load() == 0) std::this_thread::yield();
  control.cancelled.store(true);
  run.join();

  EXPECT_TRUE(result.cancelled);
  EXPECT_GT(result.sessions, 0);
  EXPECT_LT(result.sessions, options.sessions);
  EXPECT_FALSE(result.histogram.empty());

  RunControl cancelledFirst;
  cancelledFirst.cancelled.store(true);
  const auto none = simulateSessions(settings, optionsOf(100, 60), cancelledFirst);
  EXPECT_TRUE(none.cancelled);
  EXPECT_EQ(none.sessions, 0);
}

// The house's edge read off the payout the broker quotes for the stake: 1 - p (1 + r).
TEST(ContractOdds, ExpectedLossPerContractComesFromTheQuotedPayout) {
  struct Case {
    const char* contractType;
    double stake;
    double winProbability;
    double payoutRatio;  // the broker pays $1.95 for $1 on a rise: 0.95
    double expectedLoss;
  };
  for (const auto& c :
       {Case{"CALL", 1, 0.5, 0.95, 0.025}, Case{"PUT", 10, 0.5, 0.951, 0.0245},
        Case{"DIGITMATCH", 1, 0.1, 7.88, 0.112}, Case{"DIGITDIFF", 1, 0.9, 0.09, 0.019}}) {
    TradingSettings settings;
    settings.contractType = c.contractType;
    settings.stake = c.stake;
    const auto odds = contractOdds(settings);
    EXPECT_DOUBLE_EQ(odds.winProbability, c.winProbability) << c.contractType;
    EXPECT_NEAR(odds.payoutRatio, c.payoutRatio, 1e-9) << c.contractType;
    EXPECT_NEAR(expectedLossPerUnit(odds.winProbability, odds.payoutRatio), c.expectedLoss, 1e-9)
        << c.contractType;

    RunControl control;
    const auto result = simulateSessions(settings, optionsOf(1, 1), control);
    EXPECT_EQ(result.odds, odds);
    EXPECT_NEAR(result.expectedLossPerContract, c.expectedLoss, 1e-9);
  }
}

TEST(ContractOdds, TheSimulatedLossPerContractMatchesTheEdge) {
  // Flat $1 differences without limits: the mean loss per contract is the expected loss.
  TradingSettings settings;
  settings.contractType = "DIGITDIFF";
  settings.risk.dailyLossLimit = 1e9;
  RunControl control;
  const auto result = simulateSessions(settings, optionsOf(2000, 60), control);
  ASSERT_DOUBLE_EQ(result.meanContracts, 360);
  const double perContract = -result.meanProfit / result.meanContracts;
  // One contract's result has a standard deviation of 1.09 * sqrt(0.9 * 0.1) = 0.327.
  const double error = 0.327 / std::sqrt(2000.0 * 360.0);
  EXPECT_NEAR(perContract, result.expectedLossPerContract, 4 * error);
}

TEST(SimulateSessions, AnUnknownSymbolOrTypeSimulatesNothing) {
  for (const auto& [symbol, type] : {std::pair{"R_999", "CALL"}, std::pair{"R_100", "ONETOUCH"}}) {
    TradingSettings settings;
    settings.symbol = symbol;
    settings.contractType = type;
    RunControl control;
    const auto result = simulateSessions(settings, optionsOf(10, 10), control);
    EXPECT_EQ(result.sessions, 0) << symbol << " " << type;
    EXPECT_TRUE(result.histogram.empty());
    EXPECT_FALSE(result.cancelled);
  }
}

}  // namespace
}  // namespace nalvor::replay
