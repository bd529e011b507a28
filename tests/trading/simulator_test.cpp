// The auto-trader against the broker simulator over loopback TLS, with the program's real HTTP and
// WebSocket clients: what the broker's ledger shows is what the trader recorded and counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "../journal/journal_fixture.h"
#include "broker/broker_client.h"
#include "journal/journal.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "simulated_broker.h"
#include "trading/trading_desk.h"

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDemoAccount = "DOT90004580";
// The trader's clock runs this many times faster than real time: the 10 s period and the 10 s
// request limit both last one real second.
constexpr double kTraderSpeed = 10;
// The simulator's market runs faster still, so a five-tick contract settles within a period.
constexpr double kMarketSpeed = 1000;

class AgainstTheSimulator : public ::testing::Test {
 protected:
  static sim::SimulatorOptions simulatorOptions() {
    sim::SimulatorOptions options;
    options.speed = kMarketSpeed;
    // The broker reports a contract's end more than once: at expiry and twice when it is sold.
    options.exchange.expiryUpdate = sim::ExpiryUpdate::WithResult;
    options.exchange.duplicateTerminal = true;
    return options;
  }

  void SetUp() override { simulated.start(); }

  void TearDown() override {
    if (desk && desk->client()) desk->client()->close();
    desk.reset();
    runUntil([] { return false; }, 50ms);
  }

  // Runs the event loop until `done` holds or `limit` of real time has passed.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return simulated.runUntil(done, limit);
  }

  std::shared_ptr<broker::BrokerClient> connect() {
    auto client = simulated.client("practice-token", "1089");
    auto [connected, failure] = simulated.connect(client, "demo", nullptr, 10s);
    EXPECT_TRUE(connected) << failure;
    return client;
  }

  support::SimulatedBroker simulated{simulatorOptions(), kTraderSpeed};
  boost::asio::io_context& io = simulated.io;
  platform::SteadyClock& clock = simulated.clock;
  sim::Simulator& sim = simulated.sim;
  StatusLine status;
  std::unique_ptr<TradingDesk> desk;
};

TEST_F(AgainstTheSimulator, TheLedgerAndTheTraderAgreeUpToTheHalt) {
  desk = std::make_unique<TradingDesk>(clock, io.get_executor(), status, nullptr);
  desk->attachClient(connect());
  desk->setUseMartingale(true);
  desk->setMaxConsecutiveLosses(3);
  desk->setAutoTrade(true);

  auto halted = [&] { return status.text().rfind("HALTED: ", 0) == 0; };
  ASSERT_TRUE(runUntil(halted, 120s)) << status.text();
  EXPECT_FALSE(desk->state().autoTrade);

  // A trade in flight at the halt finishes; then every contract bought runs to its end.
  auto ours = [&] {
    std::vector<sim::LedgerEntry> entries;
    for (auto& entry : sim.ledger()) {
      if (entry.accountId == kDemoAccount) entries.push_back(entry);
    }
    return entries;
  };
  auto allSettled = [&] {
    if (desk->state().tradeInFlight) return false;
    auto ledger = ours();
    std::size_t recorded = std::min(ledger.size(), RecentTrades::kCapacity);
    return std::all_of(ledger.begin(), ledger.end(),
                       [](const auto& e) { return e.status != "open"; }) &&
           desk->state().recentTrades.size() == recorded;
  };
  ASSERT_TRUE(runUntil(allSettled, 30s))
      << ours().size() << " contracts bought, " << desk->state().recentTrades.size() << " listed";
  runUntil([] { return false; }, 200ms);  // late duplicates of the last contract's end

  auto ledger = ours();
  ASSERT_FALSE(ledger.empty());
  std::map<std::int64_t, std::string> bought;
  double lostStakes = 0;
  for (const auto& entry : ledger) {
    bought[entry.contractId] = entry.status;
    if (entry.status == "lost") lostStakes += entry.stake;
  }
  std::multiset<std::int64_t> listed;
  for (const auto& record : desk->state().recentTrades) {
    listed.insert(record.id.get<std::int64_t>());
    ASSERT_TRUE(bought.count(record.id.get<std::int64_t>())) << record.id;
    EXPECT_EQ(record.status, bought[record.id.get<std::int64_t>()]) << record.id;
  }
  for (auto id : listed) EXPECT_EQ(listed.count(id), 1u) << id;
  EXPECT_EQ(listed.size(), std::min(bought.size(), RecentTrades::kCapacity));
  EXPECT_EQ(desk->riskManager().dailyLoss(), lostStakes);
}

class OnAJournal : public AgainstTheSimulator {
 protected:
  std::unique_ptr<TradingDesk> deskOnJournal() {
    return std::make_unique<TradingDesk>(
        clock, io.get_executor(), status, nullptr,
        JournalLink{std::make_shared<journal::Journal>(folder.path() / "journal.sqlite3"), ""});
  }
  std::vector<journal::Entry> rows() {
    return journal::Journal(folder.path() / "journal.sqlite3").entries(kDemoAccount);
  }

  journal::testing::TempFolder folder;
};

// A contract bought just before the terminal went down is followed again by the next run on the
// same journal, whether it settles after the restart or settled while nobody watched.
class AfterACrash : public OnAJournal, public ::testing::WithParamInterface<bool> {};

TEST_P(AfterACrash, TheOpenContractSettlesOnceInTheJournalTheListAndTheStatistics) {
  const bool settledWhileAway = GetParam();
  sim.pause();  // no tick comes: the contract stays open until the test lets the market run
  desk = deskOnJournal();
  desk->attachClient(connect());
  desk->buy();
  ASSERT_TRUE(runUntil([&] { return !rows().empty() && !desk->state().tradeInFlight; }, 10s));
  ASSERT_FALSE(rows()[0].settlement);

  // Gone without a settlement: the desk and its connection are thrown away.
  desk->client()->close();
  desk.reset();
  runUntil([] { return false; }, 50ms);
  auto settled = [&] {
    auto ledger = sim.ledger();
    return !ledger.empty() && ledger[0].status != "open";
  };
  if (settledWhileAway) {
    sim.resume();
    ASSERT_TRUE(runUntil(settled, 10s));
  }

  desk = deskOnJournal();
  desk->attachClient(connect());
  sim.resume();
  ASSERT_TRUE(runUntil([&] { return !desk->state().recentTrades.empty(); }, 10s));
  runUntil([] { return false; }, 200ms);  // late duplicates of the contract's end

  auto ledger = sim.ledger();
  ASSERT_EQ(ledger.size(), 1u);
  auto entries = rows();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].settlement);
  EXPECT_EQ(entries[0].contract.contractId, Json(ledger[0].contractId));
  EXPECT_EQ(entries[0].settlement->status, ledger[0].status);
  ASSERT_EQ(desk->state().recentTrades.size(), 1u);
  EXPECT_EQ(desk->state().recentTrades[0].status, ledger[0].status);
  EXPECT_EQ(desk->statistics().contracts, 1);
  EXPECT_EQ(desk->statistics().won + desk->statistics().lost, 1);
  EXPECT_EQ(desk->riskManager().dailyLoss(), ledger[0].status == "lost" ? ledger[0].stake : 0);
}

INSTANTIATE_TEST_SUITE_P(Recovery, AfterACrash, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "SettledWhileAway" : "SettlesAfterTheRestart";
                         });

// The broker carries out a buy whose reply never reaches the desk: the connection drops before
// it, or the reply is lost on a connection that stays. The contract is found among the account's
// open contracts and counted once; one that another application bought on the same account at
// another stake is no lost buy of the desk's and is left alone.
class AfterALostBuyReply : public OnAJournal, public ::testing::WithParamInterface<bool> {
 protected:
  void buyElsewhere(double stake) {
    auto other = connect();
    bool bought = false;
    std::string failure;
    auto run = [&]() -> boost::asio::awaitable<void> {
      auto pricing = other->getProposal({"R_100", "CALL", stake, 5, "t"});
      auto proposal = co_await std::move(pricing);
      auto buying = other->buy(proposal.id, proposal.askPrice);
      co_await std::move(buying);
      bought = true;
    };
    platform::spawn(io.get_executor(), run(),
                    [&](const std::exception_ptr& e) { failure = platform::messageOf(e); });
    runUntil([&] { return bought || !failure.empty(); }, 10s);
    other->close();
    ASSERT_TRUE(bought) << failure;
  }
};

TEST_P(AfterALostBuyReply, TheContractIsFoundOpenAndSettlesOnce) {
  const bool connectionDropped = GetParam();
  sim.pause();  // the contracts stay open until the test lets the market run
  desk = deskOnJournal();
  desk->attachClient(connect());
  ASSERT_NO_FATAL_FAILURE(buyElsewhere(2));

  sim.swallowNextReply("buy");
  desk->buy();
  ASSERT_TRUE(runUntil([&] { return sim.ledger().size() == 2; }, 10s));
  if (connectionDropped) sim.drop(std::nullopt);
  ASSERT_TRUE(runUntil([&] { return !rows().empty(); }, 10s)) << status.text();

  auto ledger = sim.ledger();
  auto ours =
      std::find_if(ledger.begin(), ledger.end(), [](const auto& e) { return e.stake == 1; });
  ASSERT_NE(ours, ledger.end());
  const auto contractId = ours->contractId;
  EXPECT_EQ(rows()[0].contract.contractId, Json(contractId));

  sim.resume();
  ASSERT_TRUE(runUntil([&] { return !desk->state().recentTrades.empty(); }, 10s));
  // Past the lost reply's time limit, and the late duplicates of the contract's end.
  runUntil([] { return false; }, 1500ms);

  ledger = sim.ledger();
  ASSERT_EQ(ledger.size(), 2u);
  ours = std::find_if(ledger.begin(), ledger.end(),
                      [&](const auto& e) { return e.contractId == contractId; });
  auto entries = rows();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].settlement);
  EXPECT_EQ(entries[0].settlement->status, ours->status);
  ASSERT_EQ(desk->state().recentTrades.size(), 1u);
  EXPECT_EQ(desk->state().recentTrades[0].id, Json(contractId));
  EXPECT_EQ(desk->state().recentTrades[0].status, ours->status);
  EXPECT_EQ(desk->statistics().contracts, 1);
  EXPECT_EQ(desk->riskManager().dailyLoss(), ours->status == "lost" ? 1 : 0);
  EXPECT_FALSE(desk->state().tradeInFlight);
}

INSTANTIATE_TEST_SUITE_P(LostReply, AfterALostBuyReply, ::testing::Values(true, false),
                         [](const auto& info) {
                           return info.param ? "ConnectionDropped" : "TimedOutConnected";
                         });

}  // namespace
}  // namespace nalvor::trading
