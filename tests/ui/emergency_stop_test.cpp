// The window's emergency stop: automatic trading off at once, whatever the screen shows, and the
// contracts already bought left to end and be recorded.
#include <gtest/gtest.h>

#include "screen_fixture.h"

namespace nalvor::ui {
namespace {

using namespace std::chrono_literals;

class EmergencyStop : public testing::ScreenFixture {
 protected:
  EmergencyStop() { screen = makeScreen(); }

  void connectTo(const std::string& accountType) {
    intent({{"kind", "choose"}, {"field", "accountType"}, {"value", accountType}});
    connect();
    reply(last("balance"), {{"msg_type", "balance"}, {"balance", {{"balance", 100}}}});
  }
  void switchAutoTrade(bool on) {
    intent({{"kind", "toggle"}, {"field", "autoTrade"}, {"checked", on}});
  }
  bool autoTrade() const { return screen->desk().state().autoTrade; }

  // Lets the auto-trader's next period come and buys what it asks for; the contract stays open.
  void autoTraderBuys(int contractId) {
    clock.advance(10s);
    auto proposal = last("proposal");
    reply(proposal, {{"msg_type", "proposal"},
                     {"proposal", {{"id", "P"}, {"ask_price", proposal["amount"]}}}});
    reply(last("buy"), {{"msg_type", "buy"}, {"buy", {{"contract_id", contractId}}}});
    reply(last("proposal_open_contract"),
          {{"msg_type", "proposal_open_contract"},
           {"proposal_open_contract", {{"contract_id", contractId}, {"status", "open"}}}});
  }
};

TEST_F(EmergencyStop, SwitchesAutoTradingOffAndTheOpenContractStillEndsAndIsRecorded) {
  connectTo("demo");
  switchAutoTrade(true);
  autoTraderBuys(7);
  ASSERT_EQ(sent("buy").size(), 1u);

  press("emergencyStop");
  EXPECT_FALSE(autoTrade());
  EXPECT_FALSE(model()["trading"]["autoTrade"]);
  EXPECT_EQ(screen->statusText(), "Emergency stop: automatic trading switched off.");

  socket().receive(
      Json{{"msg_type", "proposal_open_contract"},
           {"proposal_open_contract", {{"contract_id", 7}, {"status", "lost"}, {"profit", -1}}}}
          .dump());
  clock.settle();
  ASSERT_EQ(model()["trading"]["trades"].size(), 1u) << "the open contract is recorded";
  EXPECT_EQ(model()["trading"]["trades"][0]["profit"], "-1");

  clock.advance(60s);
  EXPECT_EQ(sent("proposal").size(), 1u) << "nothing more is bought";
}

TEST_F(EmergencyStop, WithAutoTradingOffChangesNothingButAnOpenQuestion) {
  // Before any connection, and connected with the switch off: the status line keeps its text.
  press("emergencyStop");
  EXPECT_EQ(screen->statusText(), "");
  connectTo("demo");
  const std::string status = screen->statusText();
  press("emergencyStop");
  EXPECT_FALSE(autoTrade());
  EXPECT_EQ(screen->statusText(), status);

  // A real account's question withdrawn: no later yes can start automatic trading.
  screen.reset();
  clock.settle();
  screen = makeScreen();
  connectTo("real");
  switchAutoTrade(true);
  ASSERT_FALSE(model()["realAccountQuestion"].is_null());
  const std::string asking = screen->statusText();
  press("emergencyStop");
  EXPECT_TRUE(model()["realAccountQuestion"].is_null());
  press("confirmRealAccount");
  EXPECT_FALSE(autoTrade());
  EXPECT_EQ(screen->statusText(), asking);
}

}  // namespace
}  // namespace nalvor::ui
