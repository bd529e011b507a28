// Buys written ahead to the journal: a buy whose outcome a run never journalled (it was killed
// after sending it, say) is looked for at the next attach among the broker's open and ended
// contracts, adopted once if found and closed as not bought if not; and an automatic buy the
// journal cannot take ahead is not sent.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <boost/asio/io_context.hpp>

#include "../journal/journal_fixture.h"
#include "scripted_broker.h"
#include "trading/trading_desk.h"

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;
using journal::Journal;
using journal::testing::IntentRow;
using journal::testing::intentRows;
using testing::ScriptedBroker;

constexpr const char* kAccount = "DOT1";  // the scripted broker's demo account

std::int64_t seconds(platform::WallTime time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// A contract of the account as the broker lists it, bought through this terminal's application.
Json listed(const Json& id, double price, platform::WallTime bought) {
  return {{"contract_id", id},
          {"contract_type", "CALL"},
          {"buy_price", price},
          {"purchase_time", seconds(bought)},
          {"underlying_symbol", "R_100"},
          {"app_id", 1234}};
}

Json portfolio(Json contracts) {
  return {{"msg_type", "portfolio"}, {"portfolio", {{"contracts", std::move(contracts)}}}};
}
Json profitTable(Json transactions) {
  return {{"msg_type", "profit_table"},
          {"profit_table", {{"count", transactions.size()}, {"transactions", transactions}}}};
}

class BuyIntents : public ::testing::Test {
 protected:
  void TearDown() override {
    if (desk && desk->client()) desk->client()->close();
    clock.settle();
  }

  std::filesystem::path file() const { return folder.path() / Journal::kFileName; }

  // A CALL buy of R_100 at `stake` sent a minute ago by `run`, its outcome never journalled.
  std::int64_t leftPending(Journal& run, double stake) {
    auto sent = journal::testing::contract(Json(), stake, 0);
    sent.accountId = kAccount;
    sentAt = clock.wallNow() - 1min;
    return run.recordIntent(sent, sentAt);
  }
  std::int64_t leftPendingByAnEndedRun(double stake) {
    Journal ended(file());
    return leftPending(ended, stake);
  }

  void start() {
    desk = std::make_unique<TradingDesk>(
        clock, io.get_executor(), status, [] {},
        JournalLink{std::make_shared<Journal>(file()), ""});
    desk->attachClient(broker.connect());
    clock.settle();
  }

  std::vector<Json> followed() const {
    std::vector<Json> ids;
    for (const auto& request : broker.sent("proposal_open_contract")) {
      ids.push_back(request["contract_id"]);
    }
    return ids;
  }

  journal::testing::TempFolder folder;
  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  ScriptedBroker broker{io, clock};
  StatusLine status;
  std::unique_ptr<TradingDesk> desk;
  platform::WallTime sentAt;
};

// The contract is still open: followed, listed and counted once, journalled once.
TEST_F(BuyIntents, APendingBuyWhoseContractIsOpenIsAdoptedAtTheNextAttach) {
  auto intent = leftPendingByAnEndedRun(2);
  broker.onPortfolio = [&](const Json&) -> std::optional<Json> {
    return portfolio(Json::array({listed(555, 2, sentAt + 1s)}));
  };
  start();
  EXPECT_EQ(followed(), std::vector<Json>{555});
  EXPECT_EQ(intentRows(file()), (std::vector<IntentRow>{{intent, "bought", "555"}}));

  // Another trade reads the listing again; the broker reports the end twice.
  desk->buy();
  clock.settle();
  broker.update(555, "lost", "-2");
  broker.update(555, "lost", "-2");
  EXPECT_EQ(followed(), (std::vector<Json>{555, 1001}));
  ASSERT_EQ(desk->state().recentTrades.size(), 1u);
  EXPECT_EQ(desk->state().recentTrades[0].id, 555);
  EXPECT_EQ(desk->riskManager().dailyLoss(), 2);
  auto entries = Journal(file()).entries(kAccount);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].contract.contractId, 555);
  EXPECT_EQ(entries[0].settlement->status, "lost");
}

// The contract ended while no run was there: the ended contracts name it, and the broker's result
// is the one counted.
TEST_F(BuyIntents, APendingBuyWhoseContractHasEndedIsAdoptedWithTheBrokersResult) {
  auto intent = leftPendingByAnEndedRun(3);
  broker.onProfitTable = [&](const Json&) -> std::optional<Json> {
    return profitTable(Json::array({listed(556, 3, sentAt + 1s)}));
  };
  broker.onContract = [](const Json& request) -> std::optional<Json> {
    return Json{{"msg_type", "proposal_open_contract"},
                {"proposal_open_contract",
                 {{"contract_id", request["contract_id"]},
                  {"status", "won"},
                  {"is_sold", 1},
                  {"profit", "2.85"}}}};
  };
  start();
  EXPECT_EQ(followed(), std::vector<Json>{556});
  ASSERT_EQ(desk->state().recentTrades.size(), 1u);
  EXPECT_EQ(desk->state().recentTrades[0].status, "won");
  EXPECT_EQ(desk->state().recentTrades[0].profit, 2.85);
  EXPECT_EQ(desk->riskManager().dailyLoss(), 0);
  EXPECT_EQ(intentRows(file()), (std::vector<IntentRow>{{intent, "bought", "556"}}));
  auto entries = Journal(file()).entries(kAccount);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].settlement->profit, 2.85);
}

// Neither listing names it: it bought nothing, and nothing is counted. A contract of another kind,
// bought over a minute before the send or through another application is not it. The buy of a
// live run is that run's to decide.
TEST_F(BuyIntents, APendingBuyNoListingExplainsIsClosedUnlessItsRunLives) {
  Journal live(file());
  auto others = leftPending(live, 1);
  auto intent = leftPendingByAnEndedRun(1);
  broker.onPortfolio = [&](const Json&) -> std::optional<Json> {
    auto put = listed(601, 1, sentAt);
    put["contract_type"] = "PUT";
    auto otherApplication = listed(603, 1, sentAt);
    otherApplication["app_id"] = 99;
    return portfolio(Json::array({put, listed(602, 1, sentAt - 61s), otherApplication}));
  };
  start();
  EXPECT_EQ(broker.sent("profit_table").size(), 1u);
  EXPECT_TRUE(followed().empty());
  EXPECT_TRUE(desk->state().recentTrades.empty());
  EXPECT_TRUE(Journal(file()).entries(kAccount).empty());
  EXPECT_EQ(intentRows(file()),
            (std::vector<IntentRow>{{others, "", ""}, {intent, "not bought", ""}}));
  EXPECT_EQ(live.takeOverPendingIntents(kAccount).size(), 1u) << "still the live run's";
}

// The account's ended contracts, the latest first, as the broker pages them by `offset` and
// `limit`.
std::optional<Json> pageOf(const std::vector<Json>& ended, const Json& request) {
  const auto from = std::min<std::size_t>(request.value("offset", 0), ended.size());
  const auto to = std::min(from + request.value("limit", 50), ended.size());
  return profitTable(Json(std::vector<Json>(ended.begin() + from, ended.begin() + to)));
}

// `count` contracts bought through another application, the latest first, each sold ten seconds
// after it was bought, 50 ms apart from `latest` back, numbered down from `lastId`.
std::vector<Json> boughtElsewhere(int count, platform::WallTime latest, int lastId) {
  std::vector<Json> ended;
  for (int i = 0; i < count; ++i) {
    auto bought = latest - i * 50ms;
    auto contract = listed(lastId - i, 1, bought);
    contract["app_id"] = 99;
    contract["sell_time"] = seconds(bought + 10s);
    ended.push_back(contract);
  }
  return ended;
}

std::vector<std::int64_t> offsets(const std::vector<Json>& requests) {
  std::vector<std::int64_t> read;
  for (const auto& request : requests) read.push_back(request.value("offset", 0));
  return read;
}

// Its contract ended before 70 others the account bought through another application: the table
// is read back past it, a page every few seconds, and no further.
TEST_F(BuyIntents, APendingBuyWhoseContractEndedBeforeManyOthersIsFoundFurtherBack) {
  auto intent = leftPendingByAnEndedRun(3);
  auto ended = boughtElsewhere(70, clock.wallNow(), 9000);
  ended.push_back(listed(556, 3, sentAt + 1s));
  auto older = boughtElsewhere(100, sentAt - 2min, 7000);
  ended.insert(ended.end(), older.begin(), older.end());
  broker.onProfitTable = [&](const Json& request) { return pageOf(ended, request); };
  broker.onContract = [](const Json& request) -> std::optional<Json> {
    return Json{{"msg_type", "proposal_open_contract"},
                {"proposal_open_contract",
                 {{"contract_id", request["contract_id"]},
                  {"status", "lost"},
                  {"is_sold", 1},
                  {"profit", "-3"}}}};
  };
  start();
  EXPECT_EQ(offsets(broker.sent("profit_table")), std::vector<std::int64_t>{0})
      << "the next page waits";
  clock.advance(1min);
  EXPECT_EQ(offsets(broker.sent("profit_table")), (std::vector<std::int64_t>{0, 50}));
  EXPECT_EQ(followed(), std::vector<Json>{556});
  EXPECT_EQ(intentRows(file()), (std::vector<IntentRow>{{intent, "bought", "556"}}));

  // Another trade reads the listings again; the broker reports the end once more.
  desk->buy();
  clock.advance(1min);
  ASSERT_EQ(desk->state().recentTrades.size(), 2u);
  EXPECT_EQ(desk->state().recentTrades[1].id, 556);
  EXPECT_EQ(desk->state().recentTrades[1].status, "lost");
  EXPECT_EQ(desk->riskManager().dailyLoss(), 3 + 1) << "this buy's stake and the new trade's";
  auto entries = Journal(file()).entries(kAccount);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].contract.contractId, 556);
  EXPECT_EQ(entries[0].settlement->profit, -3);
}

struct ReadBack {
  std::string name;
  int after;   // contracts of another application bought after the buy
  int before;  // and more than a minute before it
  std::vector<std::int64_t> offsets;
  std::string outcome;
};

void PrintTo(const ReadBack& c, std::ostream* out) { *out << c.name; }

class ReadingBack : public BuyIntents, public ::testing::WithParamInterface<ReadBack> {};

// A buy no contract explains bought nothing once the table has been read back past it; when the
// bound on pages comes first, it stays pending, and the next reconnection looks for it again.
TEST_P(ReadingBack, ClosesABuyOnlyOnceTheTableIsReadPastIt) {
  const auto& c = GetParam();
  auto intent = leftPendingByAnEndedRun(2);
  auto ended = boughtElsewhere(c.after, clock.wallNow(), 9000);
  auto older = boughtElsewhere(c.before, sentAt - 2min, 7000);
  ended.insert(ended.end(), older.begin(), older.end());
  broker.onProfitTable = [&](const Json& request) { return pageOf(ended, request); };
  start();
  clock.advance(2min);
  EXPECT_EQ(offsets(broker.sent("profit_table")), c.offsets);
  EXPECT_TRUE(followed().empty());
  EXPECT_EQ(intentRows(file()), (std::vector<IntentRow>{{intent, c.outcome, ""}}));

  // A trade's end does not read the table again for a buy left unconfirmed; a reconnection does.
  desk->buy();
  clock.advance(2min);
  broker.drop();
  clock.advance(2min);
  const auto reads = c.offsets.size() + (c.outcome.empty() ? c.offsets.size() : 0);
  EXPECT_EQ(broker.sent("profit_table").size(), reads);
  EXPECT_EQ(intentRows(file())[0].outcome, c.outcome);
}

std::vector<std::int64_t> pagesUpTo(std::int64_t last) {
  std::vector<std::int64_t> read;
  for (std::int64_t offset = 0; offset <= last; offset += 50) read.push_back(offset);
  return read;
}

INSTANTIATE_TEST_SUITE_P(
    , ReadingBack,
    ::testing::Values(ReadBack{"ToTheTablesEnd", 120, 0, {0, 50, 100}, "not bought"},
                      ReadBack{"ToAnOlderContract", 60, 100, {0, 50}, "not bought"},
                      ReadBack{"UpToTheBound", 1100, 0, pagesUpTo(950), ""}),
    [](const auto& info) { return info.param.name; });

struct ListingFailure {
  std::string name;
  bool portfolioFails;
  bool profitTableFails;
};

void PrintTo(const ListingFailure& c, std::ostream* out) { *out << c.name; }

class AListingFailure : public BuyIntents, public ::testing::WithParamInterface<ListingFailure> {};

// A listing that could not be read proves nothing: the buy stays pending, and the reconnection
// that follows looks for it again.
TEST_P(AListingFailure, KeepsTheBuyPendingUntilBothAreRead) {
  const auto& c = GetParam();
  auto intent = leftPendingByAnEndedRun(1);
  bool failing = true;
  broker.onPortfolio = [&](const Json&) -> std::optional<Json> {
    if (failing && c.portfolioFails) return ScriptedBroker::brokerError("portfolio", "Busy");
    return portfolio(Json::array());
  };
  broker.onProfitTable = [&](const Json&) -> std::optional<Json> {
    if (failing && c.profitTableFails) return ScriptedBroker::brokerError("profit_table", "Busy");
    return profitTable(Json::array());
  };
  start();
  clock.advance(1min);
  EXPECT_EQ(intentRows(file()), (std::vector<IntentRow>{{intent, "", ""}}));

  failing = false;
  broker.onPortfolio = [&](const Json&) -> std::optional<Json> {
    return portfolio(Json::array({listed(700, 1, sentAt)}));
  };
  broker.drop();
  clock.advance(10s);
  EXPECT_EQ(followed(), std::vector<Json>{700});
  EXPECT_EQ(intentRows(file()), (std::vector<IntentRow>{{intent, "bought", "700"}}));
}

INSTANTIATE_TEST_SUITE_P(, AListingFailure,
                         ::testing::Values(ListingFailure{"OfTheOpenContracts", true, false},
                                           ListingFailure{"OfTheEndedContracts", false, true}),
                         [](const auto& info) { return info.param.name; });

// In one run: the reply closes the intent; a refusal bought nothing; a lost reply leaves it to
// the search, which closes it once its window is over.
TEST_F(BuyIntents, EachBuyOfARunEndsItsIntentOnce) {
  start();
  const auto answering = broker.onBuy;
  desk->buy();
  clock.settle();
  broker.onBuy = [](const Json&) -> std::optional<Json> {
    return ScriptedBroker::brokerError("buy", "Contract not bought");
  };
  desk->buy();
  clock.settle();
  broker.onBuy = nullptr;
  desk->buy();
  clock.advance(10s);
  auto rows = intentRows(file());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].outcome, "bought");
  EXPECT_EQ(rows[0].contractId, "1001");
  EXPECT_EQ(rows[1].outcome, "not bought");
  EXPECT_EQ(rows[2].outcome, "") << "the lost buy is still looked for";
  clock.advance(3min);
  broker.onBuy = answering;
  desk->buy();  // a trade's end looks again and gives up on the old buy
  clock.settle();
  EXPECT_EQ(intentRows(file())[2].outcome, "not bought");
}

// An automatic buy the journal cannot record ahead is not sent, and automatic trading halts until
// the trader switches it on again; a manual buy still goes, with the journal's warning.
TEST_F(BuyIntents, AnUnwritableJournalHaltsAutomaticTradingOnly) {
  start();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(platform::utf8Path(file()).c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  desk->setAutoTrade(true);
  clock.advance(10s);
  EXPECT_EQ(broker.sent("proposal").size(), 1u);
  EXPECT_TRUE(broker.sent("buy").empty());
  EXPECT_EQ(status.text(), "Journal unavailable: automatic trading halted");
  EXPECT_FALSE(desk->state().autoTrade);
  EXPECT_FALSE(desk->state().tradeInFlight);
  clock.advance(30s);
  EXPECT_EQ(broker.sent("proposal").size(), 1u) << "off until switched on again";

  desk->buy();
  clock.settle();
  EXPECT_EQ(broker.sent("buy").size(), 1u);
  EXPECT_EQ(status.text().rfind("Journal unavailable: ", 0), 0u) << status.text();
  EXPECT_NE(status.text(), "Journal unavailable: automatic trading halted");

  desk->setAutoTrade(true);
  clock.advance(10s);
  EXPECT_EQ(broker.sent("buy").size(), 1u);
  EXPECT_FALSE(desk->state().autoTrade) << "halted again";

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  desk->setAutoTrade(true);
  clock.advance(10s);
  EXPECT_EQ(broker.sent("buy").size(), 2u);
  EXPECT_TRUE(desk->state().autoTrade);
}

}  // namespace
}  // namespace nalvor::trading
