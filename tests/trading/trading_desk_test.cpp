#include "trading/trading_desk.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <string>
#include <vector>

#include "scripted_broker.h"

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedBroker;

constexpr const char* kActive = "Auto-Trader Active. Waiting for next entry...";
constexpr const char* kDailyHalt = "HALTED: Daily loss limit reached. Trading halted.";

class Desk : public ::testing::Test {
 protected:
  void SetUp() override {
    desk.attachClient(broker.connect());
    statuses.clear();
  }
  void TearDown() override {
    if (desk.client()) desk.client()->close();
    clock.settle();
  }

  // Moves virtual time forward from the test's start, so each step names its moment.
  void at(platform::Millis moment) {
    clock.advance(moment - std::chrono::duration_cast<platform::Millis>(clock.now() - start));
  }

  std::vector<Json> proposals() const { return broker.sent("proposal"); }
  // The wall clock in whole seconds, as the broker dates a purchase.
  std::int64_t wallSeconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch())
        .count();
  }
  // A listing of the open contracts naming one contract: a CALL on R_100 at a stake of 1, as the
  // desk's default trade.
  static Json listingOf(int contractId, std::int64_t purchaseTime) {
    return Json{{"msg_type", "portfolio"},
                {"portfolio",
                 {{"contracts",
                   {{{"contract_id", contractId},
                     {"contract_type", "CALL"},
                     {"buy_price", 1},
                     {"purchase_time", purchaseTime},
                     {"underlying_symbol", "R_100"}}}}}}};
  }
  const RiskManager& risk() const { return desk.riskManager(); }

  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  platform::TimePoint start = clock.now();
  ScriptedBroker broker{io, clock};
  std::vector<std::string> statuses;  // every status text the screen was shown, in order
  StatusLine status;
  TradingDesk desk{clock, io.get_executor(), status, [this] {
                     if (statuses.empty() || statuses.back() != status.text()) {
                       statuses.push_back(status.text());
                     }
                   }};
};

TEST_F(Desk, FirstAutomaticTradeComesOneFullPeriodAfterSwitchingOn) {
  desk.setAutoTrade(true);
  EXPECT_EQ(status.text(), kActive);
  at(9999ms);
  EXPECT_TRUE(proposals().empty());
  at(10s);
  EXPECT_EQ(
      broker.sentFrames("proposal"),
      std::vector<std::string>{
          R"({"proposal":1,"amount":1,"basis":"stake","contract_type":"CALL","currency":"USD",)"
          R"("underlying_symbol":"R_100","duration":5,"duration_unit":"t","req_id":1})"});
  EXPECT_EQ(broker.sentFrames("buy"),
            std::vector<std::string>{R"({"buy":"P1","price":1,"req_id":2})"});
  EXPECT_EQ(broker.sentFrames("proposal_open_contract"),
            std::vector<std::string>{
                R"({"proposal_open_contract":1,"contract_id":1001,"subscribe":1,"req_id":3})"});
  EXPECT_EQ(statuses, (std::vector<std::string>{kActive, "Contract 1001 opened."}));
  EXPECT_FALSE(desk.state().tradeInFlight);

  // Fixed rate: the next tick does not wait for the first contract to settle.
  at(20s);
  EXPECT_EQ(proposals().size(), 2u);
  EXPECT_TRUE(desk.state().recentTrades.empty());
}

TEST_F(Desk, ATradeInFlightSwallowsTheTickAndTheNextTickTrades) {
  broker.onProposal = nullptr;  // the first proposal is answered by hand, late
  desk.buy();
  clock.settle();
  EXPECT_TRUE(desk.state().tradeInFlight);
  at(1s);
  desk.setAutoTrade(true);
  at(9s);
  broker.onBuy = nullptr;  // ...and its buy stays unanswered until the time limit
  broker.answer(proposals()[0], ScriptedBroker::quote(proposals()[0], "P1"));
  clock.settle();
  at(11s);  // the auto-trader's first tick finds the manual trade in flight
  EXPECT_EQ(proposals().size(), 1u);
  at(19s);  // the buy's own 10 s are over
  EXPECT_EQ(status.text(), "Trade failed: TIMEOUT");
  EXPECT_FALSE(desk.state().tradeInFlight);
  at(21s);
  EXPECT_EQ(proposals().size(), 2u);
}

TEST_F(Desk, AnyCallWhileATradeIsInFlightDoesNothing) {
  broker.onProposal = nullptr;
  desk.buy();
  desk.buy();
  clock.settle();
  desk.buy();
  clock.settle();
  EXPECT_EQ(proposals().size(), 1u);
  EXPECT_TRUE(desk.state().tradeInFlight);
}

TEST(DeskWithoutClient, BuyingBeforeAConnectionDoesNothing) {
  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  int changes = 0;
  StatusLine status;
  TradingDesk desk(clock, io.get_executor(), status, [&] { ++changes; });
  desk.setAutoTrade(true);
  EXPECT_EQ(status.text(), "");  // not active without a client
  desk.buy();
  clock.advance(60s);
  EXPECT_EQ(changes, 1);  // the switch itself, nothing after
  EXPECT_FALSE(desk.state().tradeInFlight);
}

struct FailureCase {
  std::string name;
  std::function<void(ScriptedBroker&)> script;
  std::string status;
  std::size_t buys;
  std::size_t subscriptions;
};

class DeskFailures : public Desk, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeskFailures, ShowTheMessageAndLeaveTheRiskManagerUntouched) {
  const FailureCase& c = GetParam();
  c.script(broker);
  desk.buy();
  at(10s);
  EXPECT_EQ(status.text(), c.status);
  EXPECT_FALSE(desk.state().tradeInFlight);
  EXPECT_EQ(broker.sent("buy").size(), c.buys);
  EXPECT_EQ(broker.sent("proposal_open_contract").size(), c.subscriptions);
  EXPECT_TRUE(desk.state().recentTrades.empty());
  EXPECT_EQ(risk().dailyLoss(), 0);
  EXPECT_EQ(risk().getNextStake(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    , DeskFailures,
    ::testing::Values(FailureCase{"RefusedProposal",
                                  [](ScriptedBroker& b) {
                                    b.onProposal = [](const Json&) {
                                      return ScriptedBroker::brokerError(
                                          "proposal", "Trading is not offered for this asset.");
                                    };
                                  },
                                  "Trade failed: Trading is not offered for this asset.", 0, 0},
                      FailureCase{"RefusedBuyWithoutMessage",
                                  [](ScriptedBroker& b) {
                                    b.onBuy = [](const Json&) {
                                      return ScriptedBroker::brokerError("buy", "");
                                    };
                                  },
                                  "Trade failed: BUY_FAILED", 1, 0},
                      FailureCase{"UnansweredProposal",
                                  [](ScriptedBroker& b) { b.onProposal = nullptr; },
                                  "Trade failed: TIMEOUT", 0, 0},
                      FailureCase{"ConnectionDown", [](ScriptedBroker& b) { b.drop(); },
                                  "Trade failed: WS_NOT_OPEN", 0, 0}),
    [](const auto& info) { return info.param.name; });

// A buy whose reply is lost may have been carried out: the account's open contracts are read, the
// one that matches it is followed, and a reply that comes after all changes nothing.
TEST_F(Desk, ATimedOutBuyIsFoundAmongTheOpenContractsAndCountedOnce) {
  std::optional<Json> lostBuy;
  broker.onBuy = [&](const Json& request) -> std::optional<Json> {
    lostBuy = request;
    return std::nullopt;
  };
  const auto boughtAt = wallSeconds();
  auto entry = [&](int id, const char* type, double price) {
    return Json{{"contract_id", id},
                {"contract_type", type},
                {"buy_price", price},
                {"purchase_time", boughtAt},
                {"underlying_symbol", "R_100"}};
  };
  broker.onPortfolio = [&](const Json&) -> std::optional<Json> {
    // Another application's contracts on the account: another stake, another type.
    return Json{
        {"msg_type", "portfolio"},
        {"portfolio",
         {{"contracts", {entry(7001, "CALL", 2), entry(7002, "PUT", 1), entry(1001, "CALL", 1)}}}}};
  };
  desk.buy();
  clock.settle();
  EXPECT_TRUE(broker.sent("portfolio").empty());  // nothing is in doubt while the reply may come
  at(10s);
  ASSERT_EQ(broker.sent("portfolio").size(), 1u);
  EXPECT_EQ(broker.sentFrames("proposal_open_contract"),
            std::vector<std::string>{
                R"({"proposal_open_contract":1,"contract_id":1001,"subscribe":1,"req_id":4})"});
  EXPECT_EQ(status.text(), "Contract 1001 opened.");
  EXPECT_FALSE(desk.state().tradeInFlight);

  ASSERT_TRUE(lostBuy);
  broker.answer(*lostBuy, Json{{"msg_type", "buy"}, {"buy", {{"contract_id", 1001}}}});
  clock.settle();
  EXPECT_EQ(broker.sent("proposal_open_contract").size(), 1u);
  broker.update(1001, "lost", "-1");
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(risk().dailyLoss(), 1);

  // Once found, the buy is no longer looked for: the next trade reads no open contracts.
  broker.onBuy = [](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "buy"}, {"buy", {{"contract_id", 1002}}}};
  };
  desk.buy();
  clock.settle();
  EXPECT_EQ(broker.sent("portfolio").size(), 1u);
}

// The listing itself may come after its time limit; the contract it names has ended by then and
// its one update says how.
TEST_F(Desk, ALateListingOfTheOpenContractsStillFindsTheLostBuy) {
  broker.onBuy = [](const Json&) -> std::optional<Json> { return std::nullopt; };
  std::optional<Json> listingRequest;
  broker.onPortfolio = [&](const Json& request) -> std::optional<Json> {
    listingRequest = request;
    return std::nullopt;
  };
  const auto boughtAt = wallSeconds();
  desk.buy();
  at(10s);
  ASSERT_TRUE(listingRequest);
  at(20s);
  EXPECT_TRUE(broker.sent("proposal_open_contract").empty());

  broker.onContract = [](const Json& request) -> std::optional<Json> {
    return Json{{"msg_type", "proposal_open_contract"},
                {"proposal_open_contract",
                 {{"contract_id", request.at("contract_id")},
                  {"status", "lost"},
                  {"is_sold", 1},
                  {"profit", "-1.00"}}}};
  };
  broker.answer(*listingRequest, listingOf(1001, boughtAt));
  clock.settle();
  EXPECT_EQ(broker.sent("proposal_open_contract").size(), 1u);
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(desk.state().recentTrades[0].id, 1001);
  EXPECT_EQ(risk().dailyLoss(), 1);
}

// A late listing shows the account as it was when asked: a contract of the same kind bought and
// settled since is not taken for the lost buy, which would count it twice.
TEST_F(Desk, ALateListingDoesNotGiveALostBuyAContractSettledMeanwhile) {
  broker.onBuy = [](const Json&) -> std::optional<Json> { return std::nullopt; };
  std::optional<Json> listingRequest;
  broker.onPortfolio = [&](const Json& request) -> std::optional<Json> {
    listingRequest = request;
    return std::nullopt;
  };
  const auto boughtAt = wallSeconds();
  desk.buy();
  at(10s);
  ASSERT_TRUE(listingRequest);

  broker.onBuy = [](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "buy"}, {"buy", {{"contract_id", 1002}}}};
  };
  desk.buy();
  clock.settle();
  broker.update(1002, "lost", "-1");
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);

  broker.answer(*listingRequest, listingOf(1002, boughtAt + 11));
  clock.settle();
  EXPECT_EQ(broker.sent("proposal_open_contract").size(), 1u);
  EXPECT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(risk().dailyLoss(), 1);
}

// A listing asked for on a connection that went is never answered: the new connection reads
// again at once. A read that fails is tried again three seconds later.
TEST_F(Desk, AListingLostWithItsConnectionOrRefusedIsReadAgain) {
  broker.onBuy = [](const Json&) -> std::optional<Json> { return std::nullopt; };
  const auto boughtAt = wallSeconds();
  std::vector<platform::Millis> listedAt;
  broker.onPortfolio = [&](const Json&) -> std::optional<Json> {
    listedAt.push_back(std::chrono::duration_cast<platform::Millis>(clock.now() - start));
    if (listedAt.size() == 1) return std::nullopt;
    if (listedAt.size() == 2) return ScriptedBroker::brokerError("portfolio", "Rate limit.");
    return listingOf(1001, boughtAt);
  };
  desk.buy();
  at(11s);
  broker.drop();
  at(18s);  // reconnected after two seconds and some jitter
  ASSERT_EQ(listedAt.size(), 3u);
  EXPECT_EQ(listedAt[0], 10s);
  // On the new connection, before the first listing's time limit.
  EXPECT_GT(listedAt[1], 11s);
  EXPECT_LT(listedAt[1], 15s);
  EXPECT_EQ(listedAt[2] - listedAt[1], 3s);
  EXPECT_EQ(broker.sent("proposal_open_contract").size(), 1u);
  broker.update(1001, "won", "0.95");
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);
  at(60s);
  EXPECT_EQ(listedAt.size(), 3u);  // found: no more reads
}

// Two buys of the same kind: the first lost, the second still waiting when a listing names the
// second's contract. The listing can only give it to the first; the second's reply then names it.
// It is followed once, and the first buy is looked for again.
TEST_F(Desk, AContractAListingGaveToTheWrongLostBuyIsFollowedOnce) {
  std::vector<Json> buys;
  broker.onBuy = [&](const Json& request) -> std::optional<Json> {
    buys.push_back(request);
    return std::nullopt;
  };
  std::vector<Json> listings;
  broker.onPortfolio = [&](const Json& request) -> std::optional<Json> {
    listings.push_back(request);
    return std::nullopt;
  };
  const auto boughtAt = wallSeconds();
  desk.buy();
  at(10s);
  ASSERT_EQ(listings.size(), 1u);
  desk.buy();
  clock.settle();
  ASSERT_EQ(buys.size(), 2u);

  broker.answer(listings[0], listingOf(2002, boughtAt + 10));
  clock.settle();
  EXPECT_EQ(broker.sent("proposal_open_contract").size(), 1u);
  broker.answer(buys[1], Json{{"msg_type", "buy"}, {"buy", {{"contract_id", 2002}}}});
  clock.settle();
  EXPECT_EQ(broker.sent("proposal_open_contract").size(), 1u);
  EXPECT_EQ(listings.size(), 2u);  // the first buy is looked for again
  broker.update(2002, "lost", "-1");
  broker.update(2002, "lost", "-1");
  EXPECT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(risk().dailyLoss(), 1);
}

// A lost buy whose contract ended before any listing could show it, during a long reconnection
// say, is found among the ended contracts; one the desk settled itself is left alone.
TEST_F(Desk, ALostBuyWhoseContractHasEndedIsFoundInTheProfitTable) {
  broker.onBuy = [](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "buy"}, {"buy", {{"contract_id", 1001}}}};
  };
  desk.buy();
  clock.settle();
  broker.update(1001, "won", "0.95");
  broker.onBuy = [](const Json&) -> std::optional<Json> { return std::nullopt; };
  const auto boughtAt = wallSeconds();
  desk.buy();
  auto ended = [&](int id, const char* shortcode, double price) {
    return Json{{"contract_id", id}, {"buy_price", price},         {"purchase_time", boughtAt},
                {"sell_price", 0},   {"sell_time", boughtAt + 10}, {"shortcode", shortcode}};
  };
  broker.onProfitTable = [&](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "profit_table"},
                {"profit_table",
                 {{"transactions",
                   {ended(1003, "DIGITDIFF_R_100_1.06_0_5T_3_0", 1),
                    ended(1004, "CALL_R_10_1.95_0_5T_S0P_0", 1),
                    ended(1001, "CALL_R_100_1.95_0_5T_S0P_0", 1),
                    ended(1002, "CALL_R_100_1.95_0_5T_S0P_0", 1)}}}}};
  };
  broker.onContract = [](const Json& request) -> std::optional<Json> {
    return Json{{"msg_type", "proposal_open_contract"},
                {"proposal_open_contract",
                 {{"contract_id", request.at("contract_id")},
                  {"status", "lost"},
                  {"is_sold", 1},
                  {"profit", "-1.00"}}}};
  };
  at(10s);
  ASSERT_EQ(broker.sent("portfolio").size(), 1u);
  ASSERT_EQ(broker.sent("profit_table").size(), 1u);
  EXPECT_EQ(broker.sentFrames("profit_table")[0],
            R"({"profit_table":1,"description":1,"limit":50,"offset":0,"sort":"DESC","req_id":7})");
  ASSERT_EQ(desk.state().recentTrades.size(), 2u);
  EXPECT_EQ(desk.state().recentTrades[0].id, 1002);
  EXPECT_EQ(risk().dailyLoss(), 1);
  at(60s);
  EXPECT_EQ(broker.sent("profit_table").size(), 1u);
}

TEST_F(Desk, ARefusedBuyIsNotLookedForAmongTheOpenContracts) {
  broker.onBuy = [](const Json&) { return ScriptedBroker::brokerError("buy", "Price moved."); };
  desk.buy();
  at(10s);
  EXPECT_TRUE(broker.sent("portfolio").empty());
}

TEST_F(Desk, AContractWhoseSubscriptionTimedOutIsStillFollowed) {
  broker.onContract = nullptr;
  desk.buy();
  clock.settle();
  EXPECT_EQ(status.text(), "Contract 1001 opened.");
  EXPECT_TRUE(desk.state().tradeInFlight);
  at(10s);
  EXPECT_EQ(status.text(), "Trade failed: TIMEOUT");
  EXPECT_FALSE(desk.state().tradeInFlight);
  broker.update(1001, "lost", "-1");
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(desk.state().recentTrades[0].id, 1001);
  EXPECT_EQ(risk().dailyLoss(), 1);
}

TEST_F(Desk, AHaltListsTheContractSwitchesOffAndRepeatsAfterSwitchingOn) {
  desk.setDailyLossLimit(2);
  desk.setAutoTrade(true);
  at(10s);
  broker.update(1001, "lost", "-1");
  at(20s);
  broker.update(1002, "lost", "-1");
  ASSERT_EQ(desk.state().recentTrades.size(), 2u);
  EXPECT_EQ(desk.state().recentTrades[0].id, 1002);
  EXPECT_EQ(status.text(), kDailyHalt);
  EXPECT_FALSE(desk.state().autoTrade);
  at(60s);
  EXPECT_EQ(proposals().size(), 2u);  // the auto-trader stopped with the halt

  desk.setAutoTrade(true);
  EXPECT_EQ(status.text(), kActive);
  at(70s);
  ASSERT_EQ(proposals().size(), 3u);
  EXPECT_EQ(proposals()[2]["amount"], 1);  // the risk manager was not reset
  broker.update(1003, "lost", "-1");
  EXPECT_EQ(status.text(), kDailyHalt);
  EXPECT_FALSE(desk.state().autoTrade);
  EXPECT_EQ(risk().dailyLoss(), 3);
}

TEST_F(Desk, AHaltWhileTheAutoTraderIsOffKeepsItOff) {
  desk.setDailyLossLimit(1);
  desk.buy();
  clock.settle();
  broker.update(1001, "lost", "-1");
  EXPECT_EQ(status.text(), kDailyHalt);
  EXPECT_FALSE(desk.state().autoTrade);
  desk.buy();  // manual trades stay possible
  clock.settle();
  EXPECT_EQ(proposals().size(), 2u);
}

TEST_F(Desk, AWatchedItemRestartsThePeriodAndTheStatus) {
  desk.setAutoTrade(true);
  at(10s);
  EXPECT_EQ(status.text(), "Contract 1001 opened.");
  at(15s);
  desk.setSymbol("R_10");
  EXPECT_EQ(status.text(), kActive);
  at(24999ms);
  EXPECT_EQ(proposals().size(), 1u);
  at(25s);
  ASSERT_EQ(proposals().size(), 2u);
  EXPECT_EQ(proposals()[1]["underlying_symbol"], "R_10");

  desk.setSymbol("R_10");  // no change, no restart
  at(35s);
  EXPECT_EQ(proposals().size(), 3u);
  desk.setStake(3);  // not watched
  at(45s);
  EXPECT_EQ(proposals().size(), 4u);
}

TEST_F(Desk, TheFiftyFirstRecordPushesOutTheOldest) {
  for (int n = 1; n <= 51; ++n) {
    desk.buy();
    clock.settle();
    broker.update(1000 + n, "won", "0.95");
  }
  const auto& trades = desk.state().recentTrades;
  ASSERT_EQ(trades.size(), RecentTrades::kCapacity);
  EXPECT_EQ(trades[0].id, 1051);
  EXPECT_EQ(trades[49].id, 1002);
}

TEST_F(Desk, EachContractSettlesOnce) {
  desk.setUseMartingale(true);
  desk.buy();
  clock.settle();
  broker.update(1001, "lost", "-1");
  broker.update(1001, "lost", "-1");
  broker.update(1001, "won", "0.95");
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(desk.state().recentTrades[0].status, "lost");
  EXPECT_EQ(risk().dailyLoss(), 1);
  EXPECT_EQ(risk().consecutiveLosses(), 1);
  EXPECT_EQ(risk().getNextStake(), 2);
}

TEST_F(Desk, AResultAtExpiryThenASaleReportedTwiceSettleOnce) {
  desk.buy();
  clock.settle();
  auto update = [&](const std::string& status, int sold) {
    broker.push({{"msg_type", "proposal_open_contract"},
                 {"proposal_open_contract",
                  {{"contract_id", 1001},
                   {"status", status},
                   {"profit", "-1"},
                   {"is_expired", 1},
                   {"is_sold", sold}}}});
  };
  update("lost", 0);
  update("lost", 1);
  update("lost", 1);
  // Nothing after the sale is counted, not even a win.
  update("won", 1);
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(desk.state().recentTrades[0].status, "lost");
  EXPECT_EQ(risk().dailyLoss(), 1);
}

TEST_F(Desk, ASettledAcknowledgementIsTheOneSettlement) {
  broker.onContract = [](const Json& request) -> std::optional<Json> {
    return Json{{"msg_type", "proposal_open_contract"},
                {"proposal_open_contract",
                 {{"contract_id", request["contract_id"]}, {"status", "won"}, {"profit", 0.95}}}};
  };
  desk.buy();
  clock.settle();
  broker.update(1001, "won", "0.95");
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(desk.state().recentTrades[0].profit, 0.95);
}

TEST_F(Desk, RecordsTakeTheTradesOwnValues) {
  desk.setContractType("DIGITMATCH");
  desk.setDigit(7);
  desk.setStake(2.5);
  at(3s);
  desk.buy();
  clock.settle();
  // Later changes of the controls do not reach a trade already placed.
  desk.setDigit(2);
  desk.setContractType("CALL");
  desk.setStake(1);
  broker.update(1001, "lost", "-2.5");
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(desk.state().recentTrades[0], (TradeRecord{.id = 1001,
                                                       .type = "DIGITMATCH",
                                                       .digit = 7,
                                                       .stake = 2.5,
                                                       .profit = -2.5,
                                                       .status = "lost",
                                                       .time = "12:00:03"}));
  EXPECT_EQ(risk().dailyLoss(), 2.5);
}

// The ladder preview prices a win at the payout last quoted for the contract type: each type keeps
// its own, a later quote replaces it, and a quote without a payout keeps what was known.
TEST_F(Desk, EachContractTypeKeepsThePayoutRatioOfItsLastQuote) {
  std::map<std::string, Json> payouts{{"CALL", 1.95}, {"DIGITMATCH", "9.5"}};
  broker.onProposal = [&](const Json& request) -> std::optional<Json> {
    auto quote = ScriptedBroker::quote(request, "P");
    auto payout = payouts.find(request["contract_type"].get<std::string>());
    if (payout != payouts.end()) quote["proposal"]["payout"] = payout->second;
    return quote;
  };
  auto trade = [&](const std::string& type, double stake, int contractId) {
    desk.setContractType(type);
    desk.setStake(stake);
    desk.buy();
    clock.settle();
    broker.update(contractId, "lost", -stake);
  };
  EXPECT_TRUE(desk.state().payoutRatios.empty());
  trade("CALL", 1, 1001);
  trade("DIGITMATCH", 0.5, 1002);
  const auto& ratios = desk.state().payoutRatios;
  ASSERT_EQ(ratios.size(), 2u);
  EXPECT_DOUBLE_EQ(ratios.at("CALL"), 0.95);
  EXPECT_DOUBLE_EQ(ratios.at("DIGITMATCH"), 18);
  payouts = {{"CALL", 3.8}};
  trade("CALL", 2, 1003);
  trade("DIGITMATCH", 1, 1004);
  ASSERT_EQ(ratios.size(), 2u);
  EXPECT_DOUBLE_EQ(ratios.at("CALL"), 0.9);
  EXPECT_DOUBLE_EQ(ratios.at("DIGITMATCH"), 18);
}

struct BarrierCase {
  std::string type;
  std::optional<std::string> barrier;
  std::optional<int> digit;
};

class DeskBarriers : public Desk, public ::testing::WithParamInterface<BarrierCase> {};

TEST_P(DeskBarriers, DigitTradesSendTheDigitAsTheLastMemberBeforeTheRequestNumber) {
  const BarrierCase& c = GetParam();
  desk.setContractType(c.type);
  desk.setDigit(7);
  desk.buy();
  clock.settle();
  broker.update(1001, "won", 0.5);
  Json proposal = proposals().at(0);
  EXPECT_EQ(proposal["contract_type"], c.type);
  if (c.barrier) {
    EXPECT_EQ(proposal["barrier"], *c.barrier);
    EXPECT_EQ(std::prev(proposal.end(), 2).key(), "barrier");
  } else {
    EXPECT_FALSE(proposal.contains("barrier"));
  }
  ASSERT_EQ(desk.state().recentTrades.size(), 1u);
  EXPECT_EQ(desk.state().recentTrades[0].digit, c.digit);
}

INSTANTIATE_TEST_SUITE_P(, DeskBarriers,
                         ::testing::Values(BarrierCase{"CALL", std::nullopt, std::nullopt},
                                           BarrierCase{"PUT", std::nullopt, std::nullopt},
                                           BarrierCase{"DIGITMATCH", "7", 7},
                                           BarrierCase{"DIGITDIFF", "7", 7}),
                         [](const auto& info) { return info.param.type; });

TEST_F(Desk, ATextContractIdIsShownAsItsText) {
  broker.onBuy = [](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "buy"}, {"buy", {{"contract_id", "C-2077"}}}};
  };
  desk.buy();
  clock.settle();
  EXPECT_EQ(status.text(), "Contract C-2077 opened.");
  EXPECT_EQ(broker.sent("proposal_open_contract").at(0)["contract_id"], "C-2077");
}

TEST_F(Desk, TheStakeIsTheBaseStakeAndTheTicksStakeIsTheRiskManagers) {
  desk.setStake(2.5);
  EXPECT_EQ(desk.state().riskConfig.baseStake, 2.5);
  EXPECT_EQ(risk().config(), desk.state().riskConfig);
  EXPECT_EQ(risk().getNextStake(), 2.5);

  desk.setUseMartingale(true);
  desk.setMartingaleMultiplier(2.1);
  desk.setAutoTrade(true);
  at(10s);
  broker.update(1001, "lost", "-2.5");
  at(20s);
  at(30s);  // the second contract is still running: this tick's stake does not know its result
  ASSERT_EQ(proposals().size(), 3u);
  EXPECT_EQ(proposals()[0]["amount"], 2.5);
  EXPECT_EQ(proposals()[1]["amount"], 5.25);
  EXPECT_EQ(proposals()[2]["amount"], 5.25);
  broker.update(1002, "won", "4.99");
  at(40s);
  ASSERT_EQ(proposals().size(), 4u);
  EXPECT_EQ(proposals()[3]["amount"], 2.5);
  EXPECT_EQ(risk().consecutiveLosses(), 0);
  EXPECT_EQ(risk().config(), desk.state().riskConfig);
}

TEST_F(Desk, RiskEditsReachTheRiskManagerWhole) {
  desk.setUseMartingale(true);
  desk.setMartingaleMultiplier(3);
  desk.setMaxConsecutiveLosses(7);
  desk.setMaxStake(80);
  desk.setDailyLossLimit(250);
  desk.setStake(4);
  RiskConfig expected{.useMartingale = true,
                      .baseStake = 4,
                      .martingaleMultiplier = 3,
                      .maxStake = 80,
                      .maxConsecutiveLosses = 7,
                      .dailyLossLimit = 250};
  EXPECT_EQ(desk.state().riskConfig, expected);
  EXPECT_EQ(risk().config(), expected);
  EXPECT_EQ(risk().getNextStake(), 1);  // martingale on: the new base waits for a win
}

TEST_F(Desk, ATradeOutlivingItsDeskTouchesNothing) {
  broker.onProposal = nullptr;
  StatusLine otherStatus;
  auto other = std::make_unique<TradingDesk>(clock, io.get_executor(), otherStatus, [] {});
  other->attachClient(desk.client());
  other->buy();
  clock.settle();
  other.reset();
  broker.answer(proposals()[0], ScriptedBroker::quote(proposals()[0], "P1"));
  clock.settle();
  EXPECT_TRUE(broker.sent("buy").empty());
  at(20s);
  EXPECT_EQ(status.text(), "");
}

// The broker's list with one closed and one suspended index beside an open one.
SymbolCatalog listWithClosedMarkets() {
  std::vector<broker::ActiveSymbol> listed;
  std::map<std::string, std::vector<broker::OfferedContract>> offered;
  for (const auto& [code, name] :
       {std::pair{"1HZ10V", "Volatility 10 (1s) Index"}, std::pair{"R_25", "Volatility 25 Index"},
        std::pair{"R_100", "Volatility 100 Index"}}) {
    listed.push_back({.symbol = code, .name = name, .market = "synthetic_index"});
    for (const char* type : {"CALL", "PUT", "DIGITMATCH", "DIGITDIFF"}) {
      offered[code].push_back({type, "", "tick", 1, 10});
    }
  }
  listed[0].exchangeOpen = false;
  listed[1].tradingSuspended = true;
  return SymbolCatalog::fromBroker(listed, offered);
}

TEST_F(Desk, TheSelectedSymbolStaysWhileListedAndOtherwiseTheFirstOpenOneIsTaken) {
  desk.setSymbol("R_100");
  desk.setSymbolCatalog(listWithClosedMarkets());
  EXPECT_EQ(desk.state().symbol, "R_100");
  EXPECT_TRUE(desk.state().symbols.fromBroker());
  desk.setSymbolCatalog(SymbolCatalog());
  desk.setSymbol("R_50");
  desk.setSymbolCatalog(listWithClosedMarkets());
  EXPECT_EQ(desk.state().symbol, "R_100") << "the closed and the suspended ones are passed over";
}

TEST_F(Desk, ASymbolListedClosedOrSuspendedIsNeitherBoughtByHandNorAutoTraded) {
  desk.setSymbolCatalog(listWithClosedMarkets());
  for (const auto& [code, why] : {std::pair{"1HZ10V", "Volatility 10 (1s) Index is closed."},
                                  std::pair{"R_25", "Volatility 25 Index is suspended."}}) {
    desk.setSymbol(code);
    desk.buy();
    clock.settle();
    EXPECT_EQ(status.text(), std::string("Trade failed: ") + why);
    EXPECT_FALSE(desk.state().tradeInFlight);

    desk.setAutoTrade(true);
    clock.advance(10s);
    EXPECT_EQ(status.text(), std::string("HALTED: ") + why);
    EXPECT_FALSE(desk.state().autoTrade);
  }
  EXPECT_TRUE(proposals().empty());

  desk.setSymbol("R_100");
  desk.buy();
  clock.settle();
  ASSERT_EQ(proposals().size(), 1u);
  EXPECT_EQ(proposals()[0]["underlying_symbol"], "R_100");
}

}  // namespace
}  // namespace nalvor::trading
