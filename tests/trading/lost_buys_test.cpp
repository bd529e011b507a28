// The search for lost buys on its own: which buy a listed contract is, the hand-off of a found
// contract to the owner, and how long a buy is looked for.
#include "trading/lost_buys.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <set>

#include "scripted_broker.h"

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedBroker;

const platform::WallTime kSent = platform::WallTime(std::chrono::seconds(1797267600));
constexpr int kConnection = 2;

struct Buy {
  std::string type = "CALL";
  std::string symbol = "R_100";
  double stake = 1;
  int sentSecond = 0;
  int connection = kConnection;
  bool failed = true;
  bool found = false;
};

struct Listed {
  std::string type = "CALL";
  std::string symbol = "R_100";
  std::string shortcode;
  double buyPrice = 1;
  int boughtSecond = 0;  // by the broker's clock, from the first buy's send
  std::string appId;
};

struct MatchCase {
  std::string name;
  std::vector<Buy> buys;
  Listed listed;
  int expected;  // the index of the buy it is, or -1 for none
};

class LostBuyMatching : public ::testing::TestWithParam<MatchCase> {};

TEST_P(LostBuyMatching, TakesTheLastSentBuyOfItsKind) {
  const MatchCase& c = GetParam();
  std::vector<std::shared_ptr<BuyInDoubt>> buys;
  for (const auto& b : c.buys) {
    buys.push_back(std::make_shared<BuyInDoubt>(
        BuyInDoubt{.contract = {.contractType = b.type, .symbol = b.symbol, .stake = b.stake},
                   .sentAt = kSent + std::chrono::seconds(b.sentSecond),
                   .connection = b.connection,
                   .failed = b.failed}));
    if (b.found) buys.back()->resolvedBy = Json(500);
  }
  const broker::OpenContract listed{
      .contractId = 9001,
      .contractType = c.listed.type,
      .symbol = c.listed.symbol,
      .buyPrice = c.listed.buyPrice,
      .purchaseTime =
          std::chrono::duration_cast<std::chrono::seconds>(kSent.time_since_epoch()).count() +
          c.listed.boughtSecond,
      .shortcode = c.listed.shortcode,
      .appId = c.listed.appId};
  auto match = lostBuyFor(listed, buys, kConnection, "1234");
  if (c.expected < 0) {
    EXPECT_EQ(match, nullptr);
  } else {
    EXPECT_EQ(match, buys.at(c.expected));
  }
}

INSTANTIATE_TEST_SUITE_P(
    , LostBuyMatching,
    ::testing::Values(
        MatchCase{"SameKind", {Buy{}}, Listed{}, 0},
        MatchCase{"AnotherType", {Buy{}}, Listed{.type = "PUT"}, -1},
        MatchCase{"AnotherSymbol", {Buy{}}, Listed{.symbol = "R_10"}, -1},
        MatchCase{"PriceWithinHalfACent", {Buy{}}, Listed{.buyPrice = 1.004}, 0},
        MatchCase{"PriceACentAway", {Buy{}}, Listed{.buyPrice = 1.01}, -1},
        MatchCase{
            "BoughtAMinuteBeforeTheSendByTheBrokersClock", {Buy{}}, Listed{.boughtSecond = -60}, 0},
        MatchCase{"BoughtLongerBeforeTheSend", {Buy{}}, Listed{.boughtSecond = -61}, -1},
        MatchCase{"ByShortcodeWithoutTypeAndSymbol",
                  {Buy{}},
                  Listed{.type = "", .symbol = "", .shortcode = "CALL_R_100_1.95_0_5T_S0P_0"},
                  0},
        MatchCase{"ShortcodeOfASymbolThatOnlyBeginsLikeTheBuys",
                  {Buy{.symbol = "R_10"}},
                  Listed{.type = "", .symbol = "", .shortcode = "CALL_R_100_1.95_0_5T_S0P_0"},
                  -1},
        MatchCase{"TheLastSentWins",
                  {Buy{.sentSecond = 0}, Buy{.sentSecond = 5}, Buy{.sentSecond = 3}},
                  Listed{.boughtSecond = 10},
                  1},
        MatchCase{"ABuySentAfterThePurchaseIsNotIt",
                  {Buy{.sentSecond = 0}, Buy{.sentSecond = 100}},
                  Listed{.boughtSecond = 10},
                  0},
        MatchCase{"AwaitingItsReplyOnThisConnection", {Buy{.failed = false}}, Listed{}, -1},
        MatchCase{"AwaitingOnAConnectionThatWent",
                  {Buy{.connection = kConnection - 1, .failed = false}},
                  Listed{},
                  0},
        MatchCase{"FoundAlready", {Buy{.found = true}}, Listed{}, -1},
        MatchCase{"BoughtThroughThisApplication", {Buy{}}, Listed{.appId = "1234"}, 0},
        MatchCase{"BoughtThroughAnotherApplication", {Buy{}}, Listed{.appId = "99"}, -1}),
    [](const auto& info) { return info.param.name; });

class LostBuysOnAnAccount : public ::testing::Test {
 protected:
  void SetUp() override { lostBuys.attach(client); }
  void TearDown() override {
    client->close();
    clock.settle();
  }

  std::shared_ptr<BuyInDoubt> lostBuy() {
    auto buy = lostBuys.remember({.contractType = "CALL", .symbol = "R_100", .stake = 1});
    lostBuys.keepLooking(buy);
    return buy;
  }

  struct Handed {
    journal::Contract contract;
    broker::BuyResult bought;
  };

  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  ScriptedBroker broker{io, clock};
  std::shared_ptr<broker::BrokerClient> client = broker.connect();
  FollowedContracts followed;
  std::vector<Handed> handed;
  std::set<Json> journalled;
  std::vector<journal::BuyIntent> pending;
  std::vector<journal::Contract> notBought;
  LostBuys lostBuys{
      clock,
      io.get_executor(),
      followed,
      {.holds = [this](const Json& contractId) { return journalled.contains(contractId); },
       .pendingIntents = [this] { return pending; },
       .notBought = [this](const journal::Contract& sent) { notBought.push_back(sent); }},
      [this](const std::shared_ptr<broker::BrokerClient>& by, journal::Contract contract,
             const broker::BuyResult& bought) {
        EXPECT_EQ(by, client);
        handed.push_back({std::move(contract), bought});
      }};
};

// The owner gets the buy's contract with what the listing says of it, and the buy's own reply
// coming after all leaves nothing more to follow.
TEST_F(LostBuysOnAnAccount, AFoundContractIsHandedToTheOwnerOnce) {
  auto buy = lostBuy();
  const auto boughtAt =
      std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
  broker.onPortfolio = [&](const Json&) -> std::optional<Json> {
    return Json{{"msg_type", "portfolio"},
                {"portfolio",
                 {{"contracts",
                   {{{"contract_id", 4242},
                     {"contract_type", "CALL"},
                     {"buy_price", 1},
                     {"purchase_time", boughtAt},
                     {"underlying_symbol", "R_100"}}}}}}};
  };
  lostBuys.reconcile();
  clock.settle();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].contract.symbol, "R_100");
  EXPECT_EQ(handed[0].bought.contractId, 4242);
  EXPECT_EQ(handed[0].bought.buyPrice, 1);
  EXPECT_TRUE(followed.knows(4242));
  EXPECT_TRUE(broker.sent("profit_table").empty()) << "nothing is looked for any more";

  EXPECT_FALSE(lostBuys.claim(buy, 4242));
  lostBuys.reconcile();
  clock.settle();
  EXPECT_EQ(broker.sent("portfolio").size(), 1u);
  EXPECT_EQ(handed.size(), 1u);
}

TEST_F(LostBuysOnAnAccount, ABuyIsLookedForThreeMinutesAfterItsSend) {
  lostBuy();
  lostBuys.reconcile();
  clock.settle();
  ASSERT_EQ(broker.sent("portfolio").size(), 1u);
  EXPECT_EQ(broker.sent("profit_table").size(), 1u);
  clock.advance(3min - 1ms);
  lostBuys.reconcile();
  clock.settle();
  EXPECT_EQ(broker.sent("portfolio").size(), 2u);
  clock.advance(1ms);
  lostBuys.reconcile();
  clock.settle();
  EXPECT_EQ(broker.sent("portfolio").size(), 2u);
  EXPECT_TRUE(handed.empty());
}

}  // namespace
}  // namespace nalvor::trading
