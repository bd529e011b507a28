// What the desk writes to the journal, the contracts it follows again after a start, the late
// reply to a buy, and trading on without a journal.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/io_context.hpp>
#include <fstream>

#include "../journal/journal_fixture.h"
#include "journal/csv_export.h"
#include "scripted_broker.h"
#include "trading/trading_desk.h"

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;
using journal::Journal;
using testing::ScriptedBroker;

constexpr const char* kAccount = "DOT1";  // the scripted broker's demo account

class JournalledDesk : public ::testing::Test {
 protected:
  void TearDown() override {
    if (desk && desk->client()) desk->client()->close();
    clock.settle();
  }

  // A desk on the journal file, attached to a connected client.
  void open(JournalLink link) {
    desk = std::make_unique<TradingDesk>(
        clock, io.get_executor(), status, [] {}, std::move(link));
    desk->attachClient(broker.connect());
    clock.settle();
  }
  void open() { open({std::make_shared<Journal>(file()), ""}); }

  std::filesystem::path file() const { return folder.path() / Journal::kFileName; }
  std::vector<journal::Entry> rows() { return Journal(file()).entries(kAccount); }

  // A contract the journal holds as bought by an earlier run, never settled.
  void boughtEarlier(Json id, double stake) {
    auto contract = journal::testing::contract(std::move(id), stake, 0);
    contract.accountId = kAccount;
    Journal(file()).recordBought(contract);
  }

  journal::testing::TempFolder folder;
  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  ScriptedBroker broker{io, clock};
  StatusLine status;
  std::unique_ptr<TradingDesk> desk;
};

TEST_F(JournalledDesk, WritesTheContractWhenBoughtAndOnceWhenSettled) {
  open();
  desk->setContractType("DIGITMATCH");
  desk->setDigit(3);
  desk->buy();
  clock.settle();
  auto bought = rows();
  ASSERT_EQ(bought.size(), 1u);
  const auto& c = bought[0].contract;
  EXPECT_EQ(c.contractId, Json(1001));
  EXPECT_EQ(c.accountType, "demo");
  EXPECT_EQ(c.contractType, "DIGITMATCH");
  EXPECT_EQ(c.symbol, "R_100");
  EXPECT_EQ(c.digit, 3);
  EXPECT_EQ(c.stake, 1);
  EXPECT_EQ(c.origin, journal::Origin::Manual);
  EXPECT_EQ(c.boughtAt, clock.wallNow());
  EXPECT_FALSE(bought[0].settlement);

  clock.advance(5s);
  broker.update(1001, "lost", "-1");
  broker.update(1001, "lost", "-1");  // reported again when sold
  auto settled = rows();
  ASSERT_EQ(settled.size(), 1u);
  ASSERT_TRUE(settled[0].settlement);
  EXPECT_EQ(settled[0].settlement->status, "lost");
  EXPECT_EQ(settled[0].settlement->profit, -1);
  EXPECT_EQ(settled[0].settlement->payout, 0);
  EXPECT_EQ(settled[0].settlement->settledAt, clock.wallNow());
  EXPECT_EQ(desk->state().recentTrades.size(), 1u);
  EXPECT_EQ(desk->riskManager().dailyLoss(), 1);
  EXPECT_EQ(desk->statistics().lost, 1);
}

TEST_F(JournalledDesk, TheFiguresAreTheJournalsAndAContractOfAnEarlierSessionStaysThere) {
  open();
  for (auto [status, profit] : {std::pair{"won", "0.95"}, {"lost", "-1"}, {"lost", "-1"}}) {
    desk->buy();
    clock.settle();
    broker.update(broker.sent("proposal_open_contract").back()["contract_id"], status, profit);
  }
  auto fromJournal = [&] {
    return journal::statisticsOf(Journal(file()).sessionEntries(kAccount));
  };
  EXPECT_EQ(desk->statistics().contracts, 3);
  EXPECT_EQ(desk->statistics(), fromJournal());

  desk->buy();  // bought in this session, settled in the next
  clock.settle();
  desk->resetSession();
  broker.update(1004, "lost", "-1");
  EXPECT_EQ(desk->state().recentTrades.size(), 4u);
  EXPECT_EQ(desk->statistics().contracts, 0);
  EXPECT_EQ(desk->statistics(), fromJournal());
}

TEST_F(JournalledDesk, TheAutoTradersContractsAreMarkedAutomatic) {
  open();
  desk->setAutoTrade(true);
  clock.advance(10s);
  auto entries = rows();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].contract.origin, journal::Origin::Automatic);
}

TEST_F(JournalledDesk, OpenContractsOfAnEarlierRunAreFollowedAndCountedOnce) {
  boughtEarlier(777, 4);
  boughtEarlier(778, 2);
  // 778 settled while the terminal was away and a second report of it arrives: it counts once.
  open();
  auto subscribed = broker.sent("proposal_open_contract");
  ASSERT_EQ(subscribed.size(), 2u);
  EXPECT_EQ(subscribed[0]["contract_id"], 777);
  EXPECT_EQ(subscribed[1]["contract_id"], 778);

  broker.update(777, "lost", "-4");
  broker.update(778, "won", "1.9");
  broker.update(778, "won", "1.9");
  EXPECT_EQ(desk->state().recentTrades.size(), 2u);
  EXPECT_EQ(desk->state().recentTrades[1].stake, 4);
  EXPECT_EQ(desk->riskManager().dailyLoss(), 4);
  EXPECT_EQ(desk->statistics().contracts, 2);
  EXPECT_EQ(desk->statistics().totalPayout, 3.9);
  EXPECT_TRUE(Journal(file()).openContracts(kAccount).empty());
}

TEST_F(JournalledDesk, AContractSettledInTheJournalMeanwhileIsNotCountedAgain) {
  boughtEarlier(777, 4);
  open();
  // Another copy of the program settled it first.
  auto contract = journal::testing::contract(777, 4, 0);
  contract.accountId = kAccount;
  Journal(file()).recordSettled(contract, journal::testing::result("lost", 4, -4, 1));
  broker.update(777, "lost", "-4");
  EXPECT_TRUE(desk->state().recentTrades.empty());
  EXPECT_EQ(desk->riskManager().dailyLoss(), 0);
}

TEST_F(JournalledDesk, AContractTheBrokerDoesNotKnowStaysOpenAndUncounted) {
  boughtEarlier(404, 1);
  broker.onContract = [](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "proposal_open_contract"},
                {"error", {{"code", "ContractNotFound"}, {"message", "Contract not found."}}}};
  };
  open();
  EXPECT_EQ(broker.sent("proposal_open_contract").size(), 1u);
  EXPECT_EQ(Journal(file()).openContracts(kAccount).size(), 1u);
  EXPECT_TRUE(desk->state().recentTrades.empty());
  EXPECT_EQ(desk->statistics().contracts, 0);
}

TEST_F(JournalledDesk, ALateReplyToATimedOutBuyIsJournalledAndFollowed) {
  open();
  broker.onBuy = nullptr;
  desk->buy();
  clock.advance(10s);
  EXPECT_EQ(status.text(), "Trade failed: TIMEOUT");
  EXPECT_TRUE(rows().empty());

  broker.answer(broker.sent("buy")[0],
                {{"msg_type", "buy"}, {"buy", {{"contract_id", 2002}, {"buy_price", "1"}}}});
  clock.settle();
  auto entries = rows();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].contract.contractId, Json(2002));
  EXPECT_EQ(entries[0].contract.buyPrice, 1);
  EXPECT_EQ(status.text(), "Contract 2002 opened.");
  ASSERT_EQ(broker.sent("proposal_open_contract").size(), 1u);
  EXPECT_EQ(broker.sent("proposal_open_contract")[0]["contract_id"], 2002);

  broker.update(2002, "won", "0.95");
  EXPECT_EQ(desk->state().recentTrades.size(), 1u);
  EXPECT_TRUE(rows()[0].settlement);
}

TEST_F(JournalledDesk, AContractConfirmedAfterItsDeskIsGoneStillReachesTheJournal) {
  open();
  broker.onBuy = nullptr;
  desk->buy();
  clock.settle();
  auto client = desk->client();
  desk.reset();  // the screen closed while the buy was on its way
  broker.answer(broker.sent("buy")[0], {{"msg_type", "buy"}, {"buy", {{"contract_id", 3003}}}});
  clock.settle();
  auto entries = rows();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].contract.contractId, Json(3003));
  EXPECT_FALSE(entries[0].settlement);
  client->close();
}

TEST_F(JournalledDesk, WithoutAJournalTradingGoesOnAndSaysSo) {
  open({nullptr, "cannot open the journal: unable to open database file"});
  EXPECT_EQ(status.text(),
            "Journal unavailable: cannot open the journal: unable to open database file");
  EXPECT_FALSE(desk->journalAvailable());
  desk->buy();
  clock.settle();
  broker.update(1001, "lost", "-1");
  EXPECT_EQ(desk->state().recentTrades.size(), 1u);
  EXPECT_EQ(desk->riskManager().dailyLoss(), 1);
}

// A desk set up without a journal trades automatically; one whose journal could not be opened
// cannot write its automatic buys ahead, and halts automatic trading before the first is sent.
TEST_F(JournalledDesk, AutomaticTradingWithoutAJournalDependsOnWhetherOneWasMeantToBeThere) {
  struct Case {
    const char* name;
    JournalLink link;
    bool trades;
  };
  const Case cases[] = {
      {"none configured", {}, true},
      {"failed to open", {nullptr, "cannot open the journal: disk I/O error"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto buysBefore = broker.sent("buy").size();
    open(c.link);
    desk->setAutoTrade(true);
    clock.advance(10s);
    EXPECT_EQ(broker.sent("buy").size() - buysBefore, c.trades ? 1u : 0u);
    EXPECT_EQ(desk->state().autoTrade, c.trades);
    EXPECT_EQ(status.text() == TradeExecutor::kJournalHalt, !c.trades) << status.text();
    desk->setAutoTrade(false);
    desk->client()->close();
    clock.settle();
  }
}

TEST_F(JournalledDesk, AWriteThatFailsMidRunKeepsTradingAndMarksTheJournalUnavailable) {
  open();
  desk->buy();
  clock.settle();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(platform::utf8Path(file()).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  broker.update(1001, "lost", "-1");
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  EXPECT_EQ(status.text().rfind("Journal unavailable: ", 0), 0u) << status.text();
  EXPECT_FALSE(desk->journalAvailable());
  EXPECT_EQ(desk->state().recentTrades.size(), 1u);
  EXPECT_EQ(desk->riskManager().dailyLoss(), 1);
  EXPECT_FALSE(rows()[0].settlement) << "the failed write left the row as it was";
}

}  // namespace
}  // namespace nalvor::trading
