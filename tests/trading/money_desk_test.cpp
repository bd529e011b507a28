// The "Money Management" protections on the trading desk: halts through the halt path, pauses and
// waits that hold back the auto-trader, and the trading day, in virtual time.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "../journal/journal_fixture.h"
#include "scripted_broker.h"
#include "trading/trading_desk.h"

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;
using journal::Journal;
using testing::ScriptedBroker;

constexpr const char* kActive = "Auto-Trader Active. Waiting for next entry...";
constexpr const char* kAccount = "DOT1";  // the scripted broker's demo account

// The virtual clock's wall clock starts at 2026-01-01T12:00:00Z; the desk reads it in UTC.
LocalZone utc() {
  return [](platform::WallTime) { return std::chrono::seconds(0); };
}

class MoneyDesk : public ::testing::Test {
 protected:
  void SetUp() override { desk->attachClient(broker.connect()); }
  void TearDown() override {
    if (desk && desk->client()) desk->client()->close();
    clock.settle();
  }

  void at(platform::Millis moment) {
    clock.advance(moment - std::chrono::duration_cast<platform::Millis>(clock.now() - start));
  }
  std::vector<Json> proposals() const { return broker.sent("proposal"); }
  std::unique_ptr<TradingDesk> newDesk(JournalLink link = {}) {
    return std::make_unique<TradingDesk>(
        clock, io.get_executor(), status, [] {}, std::move(link), utc());
  }
  // A manual trade of `stake` that settles at once with `profit`; its contract is `id`.
  void trade(double stake, int id, double profit) {
    desk->setStake(stake);
    desk->buy();
    clock.settle();
    broker.update(id, profit > 0 ? "won" : "lost", profit);
  }
  const RiskManager& risk() const { return desk->riskManager(); }

  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  platform::TimePoint start = clock.now();
  ScriptedBroker broker{io, clock};
  StatusLine status;
  std::unique_ptr<TradingDesk> desk = newDesk();
};

// The pause holds back every tick until its end, then the next tick buys: at the base stake when
// the trader asked for it, else where the progression stood.
TEST_F(MoneyDesk, APauseHoldsBackTheAutoTraderUntilItEnds) {
  for (bool atBase : {false, true}) {
    SCOPED_TRACE(atBase ? "resume at the base stake" : "resume where the progression stood");
    desk->setUseMartingale(true);
    desk->setMoneySettings({.pauseAfterLossesOn = true,
                            .pauseAfterLosses = 2,
                            .pauseMinutes = 1,
                            .resumeAtBaseStake = atBase});
    desk->setAutoTrade(true);
    const auto first = proposals().size();
    const int id = 1001 + static_cast<int>(first);
    const auto t = std::chrono::duration_cast<platform::Millis>(clock.now() - start);
    at(t + 10s);
    broker.update(id, "lost", -1);
    at(t + 20s);
    broker.update(id + 1, "lost", -2);
    EXPECT_EQ(status.text(), "Paused after 2 losses. Resuming in 1:00");
    EXPECT_TRUE(desk->state().autoTrade);
    at(t + 21s);
    EXPECT_EQ(status.text(), "Paused after 2 losses. Resuming in 0:59");
    at(t + 79s);
    EXPECT_EQ(status.text(), "Paused after 2 losses. Resuming in 0:01");
    EXPECT_EQ(proposals().size(), first + 2) << "no buy while paused";
    at(t + 80s);
    ASSERT_EQ(proposals().size(), first + 3) << "the tick at the pause's end buys";
    EXPECT_EQ(proposals().back()["amount"], atBase ? 1 : 4);
    EXPECT_EQ(status.text(), "Contract " + std::to_string(id + 2) + " opened.");
    broker.update(id + 2, "won", 0.95);
    desk->setAutoTrade(false);
  }
}

TEST_F(MoneyDesk, SwitchingAutoTradeOffEndsAPause) {
  desk->setMoneySettings(
      {.pauseAfterAmountOn = true, .pauseAfterAmount = 1, .pauseWindowMinutes = 30});
  desk->setAutoTrade(true);
  at(10s);
  broker.update(1001, "lost", -1);
  EXPECT_EQ(status.text(), "Paused after $1 lost in 30 min. Resuming in 5:00");
  desk->setAutoTrade(false);
  desk->setAutoTrade(true);
  EXPECT_EQ(status.text(), kActive);
  at(20s);
  EXPECT_EQ(proposals().size(), 2u);
}

// A loss while automatic trading is off begins no pause for later.
TEST_F(MoneyDesk, ALossWithTheAutoTraderOffBeginsNoPause) {
  desk->setMoneySettings({.pauseAfterLossesOn = true, .pauseAfterLosses = 1});
  trade(1, 1001, -1);
  desk->setAutoTrade(true);
  at(10s);
  EXPECT_EQ(proposals().size(), 2u);
}

struct HaltCase {
  std::string name;
  MoneySettings settings;
  std::vector<double> profits;  // of the automatic trades, one per tick
  std::string status;
};

class MoneyDeskHalts : public MoneyDesk, public ::testing::WithParamInterface<HaltCase> {};

// A halt of the protections goes the way of the risk manager's: the text in the status line,
// AUTO-TRADE off, nothing bought after.
TEST_P(MoneyDeskHalts, HaltAfterTheSettlementThatReachesThem) {
  desk->setMoneySettings(GetParam().settings);
  desk->setAutoTrade(true);
  int n = 0;
  for (double profit : GetParam().profits) {
    EXPECT_TRUE(desk->state().autoTrade) << "before trade " << n;
    at((n + 1) * 10s);
    broker.update(1001 + n, profit > 0 ? "won" : "lost", profit);
    ++n;
  }
  EXPECT_EQ(status.text(), GetParam().status);
  EXPECT_FALSE(desk->state().autoTrade);
  at(120s);
  EXPECT_EQ(proposals().size(), GetParam().profits.size());
}

INSTANTIATE_TEST_SUITE_P(
    , MoneyDeskHalts,
    ::testing::Values(HaltCase{"TakeProfit",
                               {.takeProfitOn = true, .takeProfit = 1},
                               {0.95, -1, 0.95, 0.95},
                               "HALTED: Take profit reached. Trading halted."},
                      HaltCase{"ProfitLock",
                               {.profitLockOn = true, .lockProfitAfter = 1, .giveBackAtMost = 1.5},
                               {1.5, 0.5, -1, 0.5, -1, -1},
                               "HALTED: Profit lock reached. Trading halted."},
                      HaltCase{"MaxTradesPerDay",
                               {.maxTradesPerDayOn = true, .maxTradesPerDay = 3},
                               {0.95, -1, -1},
                               "HALTED: Max trades per day reached. Trading halted."}),
    [](const auto& info) { return info.param.name; });

struct PlanCase {
  std::string name;
  MoneySettings settings;
  std::vector<double> profits;  // of the automatic trades, one per tick
  std::vector<double>
      stakes;          // the automatic stakes, one more than the profits when trading goes on
  std::string status;  // after the last settlement; "" for the last contract's opening
};

class MoneyDeskPlans : public MoneyDesk, public ::testing::WithParamInterface<PlanCase> {};

// The plan sizes the automatic stakes from what each contract made, and a win may halt.
TEST_P(MoneyDeskPlans, SizeTheAutomaticStakes) {
  desk->setMaxStake(3);
  desk->setMoneySettings(GetParam().settings);
  desk->setAutoTrade(true);
  int n = 0;
  for (double profit : GetParam().profits) {
    at((n + 1) * 10s);
    broker.update(1001 + n, profit > 0 ? "won" : "lost", profit);
    ++n;
  }
  at((n + 1) * 10s);
  std::vector<double> stakes;
  for (const auto& proposal : proposals()) stakes.push_back(proposal["amount"].get<double>());
  ASSERT_EQ(stakes.size(), GetParam().stakes.size());
  for (std::size_t i = 0; i < stakes.size(); ++i) EXPECT_DOUBLE_EQ(stakes[i], GetParam().stakes[i]);
  const std::string opened = "Contract " + std::to_string(1001 + n) + " opened.";
  EXPECT_EQ(status.text(), GetParam().status.empty() ? opened : GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    , MoneyDeskPlans,
    ::testing::Values(
        PlanCase{"DAlembert", {.plan = StakePlanKind::DAlembert}, {-1, -2, 3}, {1, 2, 3, 2}, ""},
        // The win's own profit, not its stake, counts towards the cycle's unit.
        PlanCase{"OscarsGrind", {.plan = StakePlanKind::OscarsGrind}, {-1, 0.95}, {1, 1, 1.05}, ""},
        PlanCase{"ReverseMartingaleHaltsAfterAWin",
                 {.plan = StakePlanKind::ReverseMartingale},
                 {0.95, 1.9},
                 {1, 2},
                 "HALTED: Next stake exceeds max stake. Trading halted."}),
    [](const auto& info) { return info.param.name; });

// Take profit reached by manual trades halts automatic trading as it is switched on, before any
// buy; reached while it runs, it halts the next automatic buy before it is sent.
TEST_F(MoneyDesk, AHaltReachedMeanwhileStopsTheNextAutomaticBuy) {
  desk->setMoneySettings({.takeProfitOn = true, .takeProfit = 2});
  trade(1, 1001, 0.95);
  trade(2, 1002, 1.9);
  desk->setAutoTrade(true);
  EXPECT_EQ(status.text(), "HALTED: Take profit reached. Trading halted.");
  EXPECT_FALSE(desk->state().autoTrade);
  at(10s);
  EXPECT_EQ(proposals().size(), 2u);

  desk->setMoneySettings({.takeProfitOn = true, .takeProfit = 5});
  desk->setAutoTrade(true);
  EXPECT_EQ(status.text(), kActive);
  desk->setMoneySettings({.takeProfitOn = true, .takeProfit = 2.5});
  at(20s);
  EXPECT_EQ(status.text(), "HALTED: Take profit reached. Trading halted.");
  EXPECT_FALSE(desk->state().autoTrade);
  EXPECT_EQ(proposals().size(), 2u);
}

TEST_F(MoneyDesk, OutsideTheTradingHoursTheAutoTraderWaits) {
  desk->setMoneySettings({.tradingHoursOn = true, .tradeFrom = 12 * 60 + 1, .tradeUntil = 13 * 60});
  desk->setAutoTrade(true);
  at(10s);
  EXPECT_EQ(status.text(), "Outside trading hours (12:01\u201313:00). Waiting.");
  EXPECT_TRUE(proposals().empty());
  at(59s);
  EXPECT_TRUE(proposals().empty());
  at(60s);  // 12:01
  EXPECT_EQ(proposals().size(), 1u);
}

// Only a changed stake plan starts the progression again; a protection switched on leaves it.
TEST_F(MoneyDesk, AChangedProtectionLeavesTheProgression) {
  desk->setUseMartingale(true);
  trade(1, 1001, -1);
  EXPECT_EQ(risk().getNextStake(), 2);
  desk->setMoneySettings({});
  desk->setMoneySettings({.takeProfitOn = true});
  EXPECT_EQ(risk().getNextStake(), 2);
  EXPECT_FALSE(desk->tradingDayStart());
}

// The Martingale Multiplier field drives the plans that multiply, also when edited after the plan
// was chosen.
TEST_F(MoneyDesk, AChangedMultiplierReachesThePlan) {
  desk->setMoneySettings(
      {.plan = StakePlanKind::MartingaleAfterLosses, .martingaleAfterLosses = 1});
  desk->setMartingaleMultiplier(3);
  trade(1, 1001, -1);
  EXPECT_EQ(risk().getNextStake(), 3);
}

// At the boundary the day's figures start again from nothing; the loss total with them.
TEST_F(MoneyDesk, TheTradingDayStartsAgainAtItsBoundary) {
  desk->setMoneySettings({.tradingDayOn = true,
                          .tradingDayStartsAt = 12 * 60 + 1,
                          .maxTradesPerDayOn = true,
                          .maxTradesPerDay = 2});
  const auto wallStart = clock.wallNow();
  EXPECT_EQ(desk->tradingDayStart(), wallStart - 24h + 1min);
  trade(1, 1001, -1);
  trade(2, 1002, -2);
  EXPECT_EQ(risk().dailyLoss(), 3);
  desk->setAutoTrade(true);
  at(10s);
  EXPECT_EQ(status.text(), "HALTED: Max trades per day reached. Trading halted.");

  at(60s);  // 12:01: a new day
  trade(4, 1003, -4);
  EXPECT_EQ(desk->tradingDayStart(), wallStart + 1min);
  EXPECT_EQ(risk().dailyLoss(), 4);
  desk->setAutoTrade(true);
  at(70s);
  EXPECT_EQ(proposals().size(), 4u) << "one contract of the new day: trading goes on";
}

// Without a trading day the loss total counts from the start of the program, across days.
TEST_F(MoneyDesk, WithoutATradingDayTheLossTotalSpansDays) {
  trade(1, 1001, -1);
  clock.jumpWall(24h);
  trade(2, 1002, -2);
  EXPECT_EQ(risk().dailyLoss(), 3);
  EXPECT_FALSE(desk->tradingDayStart());
}

// A restart reads the day's figures back from the journal: the loss total and the run no longer
// start from nothing, and what settled before the day began stays out.
TEST_F(MoneyDesk, ARestartReadsTheDayBackFromTheJournal) {
  journal::testing::TempFolder folder;
  const auto file = folder.path() / Journal::kFileName;
  const MoneySettings day{.tradingDayOn = true,
                          .tradingDayStartsAt = 12 * 60 + 1,
                          .maxTradesPerDayOn = true,
                          .maxTradesPerDay = 4};
  desk->client()->close();
  {
    Journal earlier(file);
    auto yesterday = journal::testing::contract(900, 7, 0);
    yesterday.accountId = kAccount;
    yesterday.boughtAt = clock.wallNow() - 2min;
    earlier.recordBought(yesterday);
    // Settled at 11:59, before the day under way began (at 12:01 the day before).
    earlier.recordSettled(yesterday, {"lost", -7, 0, clock.wallNow() - 24h});
  }
  for (bool withDay : {true, false}) {
    SCOPED_TRACE(withDay ? "with a trading day" : "without one");
    desk = newDesk({std::make_shared<Journal>(file), ""});
    desk->setMoneySettings(withDay ? day : MoneySettings{});
    desk->attachClient(broker.connect());
    // With the day, yesterday's loss stays out; without, the total starts from nothing as ever.
    EXPECT_EQ(risk().dailyLoss(), 0);
    const int first = 1001 + static_cast<int>(proposals().size());
    trade(1, first, -1);
    trade(2, first + 1, 1.9);
    trade(3, first + 2, -3);
    desk->client()->close();
    desk.reset();
  }
  // The third start: two runs of the day, three contracts each; 8 lost in stakes.
  desk = newDesk({std::make_shared<Journal>(file), ""});
  desk->setMoneySettings(day);
  desk->attachClient(broker.connect());
  EXPECT_EQ(risk().dailyLoss(), 8);
  EXPECT_EQ(desk->tradingDayStart(), clock.wallNow() - 24h + 1min);
  // The statistics card counts what the limits count: the day's six contracts, not yesterday's.
  EXPECT_EQ(desk->statistics().contracts, 6);
  EXPECT_EQ(desk->statistics().lost, 4);
  EXPECT_DOUBLE_EQ(desk->statistics().profitLoss, 2 * (-1 + 1.9 - 3));
  desk->setAutoTrade(true);
  EXPECT_EQ(status.text(), "HALTED: Max trades per day reached. Trading halted.");
}

// The day's figures on the card are the journal's figures of the day, whether read back after each
// contract (a journal file, which other runs may write to) or folded in as they settle (a journal
// in memory, which only this desk writes), and start again at the boundary.
TEST_F(MoneyDesk, TheDaysFiguresAreTheJournalsWhetherReadBackOrFoldedIn) {
  journal::testing::TempFolder folder;
  for (bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "in memory" : "a file");
    desk->client()->close();
    auto journal = inMemory ? std::make_shared<Journal>(Journal::InMemory{})
                            : std::make_shared<Journal>(folder.path() / Journal::kFileName);
    desk = newDesk({journal, ""});
    // The day under way ends at the next minute.
    const int next = localMinuteOfDay(clock.wallNow(), utc()) + 1;
    desk->setMoneySettings({.tradingDayOn = true, .tradingDayStartsAt = next});
    desk->attachClient(broker.connect());
    const int first = 1001 + static_cast<int>(proposals().size());
    auto dayFigures = [&] {
      return journal::statisticsOf(journal->settledSince(kAccount, *desk->tradingDayStart()));
    };
    trade(1, first, -1);
    trade(2, first + 1, 1.9);
    trade(4, first + 2, -4);
    EXPECT_EQ(desk->statistics().contracts, 3);
    EXPECT_EQ(desk->statistics(), dayFigures());
    at(std::chrono::duration_cast<platform::Millis>(clock.now() - start) + 1min);  // a new day
    trade(1, first + 3, 0.95);
    EXPECT_EQ(desk->statistics().contracts, 1);
    EXPECT_EQ(desk->statistics(), dayFigures());
  }
}

}  // namespace
}  // namespace nalvor::trading
