// Two copies of the program running at once on one account and one journal: each follows and
// counts the contracts it bought, and the contracts of a copy that has ended go to the next start.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <initializer_list>

#include "../journal/journal_fixture.h"
#include "scripted_broker.h"
#include "trading/trading_desk.h"

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;
using journal::Journal;
using testing::ScriptedBroker;

constexpr const char* kAccount = "DOT1";  // the scripted broker's demo account

// One running copy of the program: its own connection to the broker, its own journal object on
// the shared file (so its own run) and its own desk.
struct Terminal {
  Terminal(boost::asio::io_context& io, platform::VirtualClock& clock,
           const std::filesystem::path& file, int firstContract)
      : broker(io, clock), journal(std::make_shared<Journal>(file)) {
    broker.onBuy = [n = firstContract](const Json&) mutable -> std::optional<Json> {
      return Json{{"msg_type", "buy"}, {"buy", {{"contract_id", n++}}}};
    };
    desk = std::make_unique<TradingDesk>(
        clock, io.get_executor(), status, [] {}, JournalLink{journal, ""});
    desk->attachClient(broker.connect());
    clock.settle();
  }

  std::vector<Json> recentIds() const {
    std::vector<Json> ids;
    for (const auto& trade : desk->state().recentTrades) ids.push_back(trade.id);
    return ids;
  }
  std::vector<Json> followed() const {
    std::vector<Json> ids;
    for (const auto& request : broker.sent("proposal_open_contract")) {
      ids.push_back(request["contract_id"]);
    }
    return ids;
  }

  ScriptedBroker broker;
  StatusLine status;
  std::shared_ptr<Journal> journal;
  std::unique_ptr<TradingDesk> desk;
};

class TwoRuns : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto* run : {&first, &second, &third}) {
      if (*run && (*run)->desk && (*run)->desk->client()) (*run)->desk->client()->close();
    }
    clock.settle();
  }

  std::unique_ptr<Terminal> start(int firstContract) {
    return std::make_unique<Terminal>(io, clock, folder.path() / Journal::kFileName, firstContract);
  }

  // The broker reports the end of a contract to every copy following it, in the order given.
  void lost(const Json& id, double stake, std::initializer_list<Terminal*> runs) {
    for (auto* run : runs) run->broker.update(id, "lost", -stake);
  }

  journal::testing::TempFolder folder;
  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  std::unique_ptr<Terminal> first;
  std::unique_ptr<Terminal> second;
  std::unique_ptr<Terminal> third;
};

TEST_F(TwoRuns, EachFollowsAndCountsOnlyItsOwnContracts) {
  // An open contract of a run that ended before either started: the first to start takes it.
  {
    auto earlier = journal::testing::contract(777, 4, 0);
    earlier.accountId = kAccount;
    Journal(folder.path() / Journal::kFileName).recordBought(earlier);
  }
  first = start(1001);
  first->desk->setStake(3);
  first->desk->buy();
  clock.settle();
  second = start(2001);
  EXPECT_TRUE(second->followed().empty()) << "the first run is alive and follows its own";
  second->desk->setStake(2);
  second->desk->buy();
  clock.settle();
  EXPECT_EQ(first->followed(), (std::vector<Json>{777, 1001}));
  EXPECT_EQ(second->followed(), (std::vector<Json>{2001}));

  // Were both to follow a contract, the one told first would count it and the buyer never would.
  lost(777, 4, {second.get(), first.get()});
  lost(1001, 3, {second.get(), first.get()});
  lost(2001, 2, {first.get(), second.get()});
  EXPECT_EQ(first->recentIds(), (std::vector<Json>{1001, 777}));  // newest first
  EXPECT_EQ(first->desk->riskManager().dailyLoss(), 7);
  EXPECT_EQ(second->recentIds(), (std::vector<Json>{2001}));
  EXPECT_EQ(second->desk->riskManager().dailyLoss(), 2);
  EXPECT_TRUE(Journal(folder.path() / Journal::kFileName).openContracts(kAccount).empty());
}

// A buy whose reply was lost is looked for among the account's contracts; a contract the other
// copy bought and journalled at the same moment, of the same kind and stake, is not that buy.
TEST_F(TwoRuns, ALostBuyIsNotTakenForTheOtherRunsContract) {
  first = start(1001);
  second = start(2001);
  first->desk->buy();
  clock.settle();
  const auto mine = first->journal->entries(kAccount).at(0).contract;
  second->broker.onPortfolio = [&](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "portfolio"},
                {"portfolio",
                 {{"contracts",
                   {{{"contract_id", 1001},
                     {"contract_type", mine.contractType},
                     {"buy_price", mine.buyPrice},
                     {"purchase_time", std::chrono::duration_cast<std::chrono::seconds>(
                                           clock.wallNow().time_since_epoch())
                                           .count()},
                     {"underlying_symbol", mine.symbol}}}}}}};
  };
  second->broker.onBuy = nullptr;
  second->desk->buy();
  clock.advance(10s);
  EXPECT_EQ(second->status.text(), "Trade failed: TIMEOUT");
  ASSERT_FALSE(second->broker.sent("portfolio").empty()) << "the lost buy was looked for";
  EXPECT_TRUE(second->followed().empty());

  lost(1001, 1, {second.get(), first.get()});
  EXPECT_EQ(first->recentIds(), (std::vector<Json>{1001}));
  EXPECT_EQ(first->desk->riskManager().dailyLoss(), 1);
  EXPECT_TRUE(second->recentIds().empty());
  EXPECT_EQ(second->desk->riskManager().dailyLoss(), 0);
}

// A run ends the way a killed process does: its desk gone and its journal closed, which releases
// its lock. The run still alive does not follow its contracts; the next one to start does.
TEST_F(TwoRuns, TheContractsOfARunThatEndedGoToTheNextStart) {
  first = start(1001);
  second = start(2001);
  first->desk->setStake(3);
  first->desk->buy();
  clock.settle();
  std::weak_ptr<Journal> firstJournal = first->journal;
  first->desk->client()->close();
  first->desk.reset();
  first->journal.reset();
  clock.settle();
  ASSERT_TRUE(firstJournal.expired());

  third = start(3001);
  EXPECT_EQ(third->followed(), (std::vector<Json>{1001}));
  lost(1001, 3, {second.get(), third.get()});
  EXPECT_EQ(third->recentIds(), (std::vector<Json>{1001}));
  EXPECT_EQ(third->desk->riskManager().dailyLoss(), 3);
  EXPECT_TRUE(second->followed().empty());
  EXPECT_TRUE(second->recentIds().empty());
}

}  // namespace
}  // namespace nalvor::trading
