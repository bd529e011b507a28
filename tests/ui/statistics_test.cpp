// The statistics card's figures, drawn from the journal, and the journal's two buttons.
#include <gtest/gtest.h>

#include <fstream>

#include "../journal/journal_fixture.h"
#include "screen_fixture.h"

namespace nalvor::ui {
namespace {

using journal::Journal;
using namespace std::chrono_literals;

// A connected screen on virtual time whose journal lives in a folder of the test's own.
class Statistics : public testing::ScreenFixture {
 protected:
  void start(trading::JournalLink link) {
    screen = makeScreen(std::move(link), folder.path() / "Documents");
    connect();
    reply(last("balance"), {{"msg_type", "balance"}, {"balance", {{"balance", 100}}}});
    for (const auto& ticks : sent("ticks")) reply(ticks, {{"msg_type", "tick"}});
  }
  void start() { start({std::make_shared<Journal>(journalFile()), ""}); }

  // One manual trade at `stake`, bought and settled with `profit`.
  void trade(const std::string& stake, const std::string& status, const std::string& profit) {
    intent({{"kind", "edit"}, {"field", "stake"}, {"text", stake}, {"partial", false}});
    press("buy");
    auto proposal = last("proposal");
    reply(proposal, {{"msg_type", "proposal"},
                     {"proposal", {{"id", "P"}, {"ask_price", proposal["amount"]}}}});
    int id = ++contracts;
    reply(last("buy"), {{"msg_type", "buy"}, {"buy", {{"contract_id", id}}}});
    reply(last("proposal_open_contract"),
          {{"msg_type", "proposal_open_contract"},
           {"proposal_open_contract", {{"contract_id", id}, {"status", "open"}}}});
    clock.advance(6s);
    socket().receive(Json{
        {"msg_type", "proposal_open_contract"},
        {"proposal_open_contract", {{"contract_id", id}, {"status", status}, {"profit", profit}}}}
                         .dump());
    clock.settle();
  }

  Json statistics() { return screen->viewModel()["trading"]["statistics"]; }
  std::filesystem::path journalFile() const { return folder.path() / Journal::kFileName; }

  journal::testing::TempFolder folder;
  int contracts = 0;
};

TEST_F(Statistics, AScriptedSessionUpToAHaltAgreesWithTheJournal) {
  start();
  intent({{"kind", "toggle"}, {"field", "useMartingale"}, {"checked", true}});
  intent({{"kind", "edit"}, {"field", "lossCount"}, {"text", "3"}, {"partial", false}});
  trade("1", "won", "0.95");
  trade("2", "lost", "-2");
  trade("1.5", "lost", "-1.5");
  trade("4", "won", "3.8");
  trade("1", "lost", "-1");
  trade("1", "lost", "-1");
  trade("2.5", "lost", "-2.5");
  EXPECT_EQ(screen->statusText(), "HALTED: Circuit breaker: max consecutive losses reached.");

  EXPECT_EQ(statistics(), (Json{{"contracts", "7"},
                                {"won", "2"},
                                {"lost", "5"},
                                {"winRate", "28.6%"},
                                {"totalStake", "$13.00"},
                                {"totalPayout", "$9.75"},
                                {"profitLoss", "$-3.25"},
                                {"profitPositive", false},
                                {"currentLosingStreak", "3"},
                                {"longestLosingStreak", "3"},
                                {"largestStake", "$4.00"},
                                {"largestDrawdown", "$-4.50"},
                                {"largestWin", "$3.80"},
                                {"largestLoss", "$-2.50"},
                                {"deepestLadderStep", "3"},
                                {"contractsPerHour", "\u2014"},
                                {"sessionTime", "0:00:42"},
                                {"journalAvailable", true}}));
  // The curve: a point per contract, its deepest fall from the 4th contract's peak to the 7th.
  const auto equity = screen->viewModel()["trading"]["equity"];
  ASSERT_EQ(equity["points"].size(), 7u);
  EXPECT_EQ(equity["points"][3][1], 1.25);
  EXPECT_EQ(equity["drawdown"]["from"], equity["points"][3][0]);
  EXPECT_EQ(equity["drawdown"]["to"], equity["points"][6][0]);

  // The halt leaves the run's figures on the card, however long the trader looks at them.
  auto halted = statistics();
  clock.advance(18s);
  halted["sessionTime"] = "0:01:00";
  halted["contractsPerHour"] = "420.0";
  EXPECT_EQ(statistics(), halted);
  EXPECT_EQ(screen->viewModel()["trading"]["equity"], equity);

  // The same figures, summed over the journal's own rows.
  auto rows = Journal(journalFile()).sessionEntries("DOT1");
  ASSERT_EQ(rows.size(), 7u);
  double stake = 0, payout = 0, profit = 0;
  int won = 0;
  for (const auto& row : rows) {
    ASSERT_TRUE(row.settlement);
    stake += row.contract.stake;
    payout += *row.settlement->payout;
    profit += *row.settlement->profit;
    won += row.settlement->status == "won";
  }
  EXPECT_EQ(won, 2);
  EXPECT_DOUBLE_EQ(stake, 13);
  EXPECT_DOUBLE_EQ(payout, 9.75);
  EXPECT_DOUBLE_EQ(profit, -3.25);
}

TEST_F(Statistics, ResetStartsANewSessionWhileTheJournalKeepsEverything) {
  start();
  trade("1", "won", "0.95");
  clock.advance(60s);
  press("resetSession");
  auto cleared = statistics();
  EXPECT_EQ(cleared["contracts"], "0");
  EXPECT_EQ(cleared["winRate"], "\u2014");
  EXPECT_EQ(cleared["profitLoss"], "$0.00");
  EXPECT_TRUE(cleared["profitPositive"].is_null());
  EXPECT_EQ(cleared["sessionTime"], "0:00:00");
  EXPECT_EQ(cleared["largestWin"], "$0.00");
  EXPECT_EQ(cleared["deepestLadderStep"], "0");
  EXPECT_EQ(screen->viewModel()["trading"]["equity"]["points"], Json::array());
  clock.advance(3675s);
  EXPECT_EQ(statistics()["sessionTime"], "1:01:15");

  trade("2", "won", "1.9");
  EXPECT_EQ(statistics()["contracts"], "1");
  EXPECT_EQ(statistics()["profitLoss"], "+$1.90");
  EXPECT_EQ(statistics()["profitPositive"], true);
  EXPECT_EQ(Journal(journalFile()).entries("DOT1").size(), 2u);
}

TEST_F(Statistics, TheSessionSurvivesARestart) {
  start();
  trade("3", "lost", "-3");
  screen.reset();
  clock.advance(30s);
  start();
  EXPECT_EQ(statistics()["contracts"], "1");
  EXPECT_EQ(statistics()["sessionTime"], "0:00:36");
}

TEST_F(Statistics, ExportWritesTheAccountsJournalAndNamesTheFile) {
  start();
  trade("1", "won", "0.95");
  intent({{"kind", "toggle"}, {"field", "autoTrade"}, {"checked", true}});
  press("exportCsv");
  auto status = screen->statusText();
  const std::string prefix = "Exported 1 contracts to ";
  ASSERT_EQ(status.rfind(prefix, 0), 0u) << status;
  std::filesystem::path file = status.substr(prefix.size());
  EXPECT_EQ(file.parent_path(), folder.path() / "Documents");
  std::ifstream in(file);
  std::string header, row, more;
  std::getline(in, header);
  std::getline(in, row);
  EXPECT_EQ(header.rfind("account_id,", 0), 0u);
  EXPECT_EQ(row.rfind("DOT1,demo,1,CALL,R_100,,1,1,", 0), 0u) << row;
  EXPECT_FALSE(std::getline(in, more));
}

TEST_F(Statistics, AnExportThatCannotBeWrittenSaysSoInTheStatus) {
  std::ofstream(folder.path() / "Documents") << "a file where the folder should be";
  start();
  press("exportCsv");
  EXPECT_EQ(screen->statusText().rfind("Export failed: ", 0), 0u) << screen->statusText();
}

TEST_F(Statistics, WithoutAJournalTheCardSaysSoAndTradingGoesOn) {
  start({nullptr, "cannot open the journal: disk I/O error"});
  EXPECT_EQ(screen->statusText(), "Journal unavailable: cannot open the journal: disk I/O error");
  EXPECT_EQ(statistics()["journalAvailable"], false);
  trade("1", "lost", "-1");
  EXPECT_EQ(screen->viewModel()["trading"]["trades"].size(), 1u);
  press("exportCsv");
  EXPECT_EQ(screen->statusText(), "Export failed: Journal unavailable");
}

}  // namespace
}  // namespace nalvor::ui
