// Automatic trading with a real account waits for the trader's yes, asked once per connection.
#include <gtest/gtest.h>

#include "broker/broker_error.h"
#include "gated_engines.h"
#include "screen_fixture.h"

namespace nalvor::ui {
namespace {

using namespace std::chrono_literals;

// The fixture puts held engines in place before it builds the screen, so the odds run that a
// question starts stays unfinished until a test opens it. Tests send intents as the view would and
// read the outcome in two places: the desk's `autoTrade` flag, and the model's
// `realAccountQuestion`, which is null while nothing is asked.
class RealAccount : public testing::ScreenFixture {
 protected:
  RealAccount() {
    replayEngines = odds.engines();
    screen = makeScreen();
  }

  // The account type is sent first so that it is already in force when the connection is made.
  void connectTo(const std::string& accountType) {
    intent({{"kind", "choose"}, {"field", "accountType"}, {"value", accountType}});
    connect();
  }
  // This only sends the switch. With a real account it may open the question instead of switching
  // on, so the result has to be read from `autoTrade()` and `question()`.
  void switchAutoTrade(bool on) {
    intent({{"kind", "toggle"}, {"field", "autoTrade"}, {"checked", on}});
  }
  bool autoTrade() const { return screen->desk().state().autoTrade; }
  Json question() { return model()["realAccountQuestion"]; }

  testing::GatedEngines odds;
};

TEST_F(RealAccount, ADemoAccountNeverAsks) {
  connectTo("demo");
  switchAutoTrade(true);
  EXPECT_TRUE(autoTrade());
  EXPECT_TRUE(question().is_null());
  EXPECT_EQ(model()["accountBadge"], "DEMO");
}

TEST_F(RealAccount, TheQuestionShowsTheWorstLosingRunThePlanAndTheLimits) {
  EXPECT_TRUE(model()["accountBadge"].is_null()) << "no badge before a connection";
  connectTo("real");
  EXPECT_EQ(model()["accountBadge"], "REAL");
  intent({{"kind", "toggle"}, {"field", "useMartingale"}, {"checked", true}});
  switchAutoTrade(true);
  EXPECT_FALSE(autoTrade());
  // The sum follows from a $1 stake doubled after each loss: 1 + 2 + 4 + 8 + 16 = 31, so the fifth
  // loss brings the run to $31.00, still under both the $50 stake and the $100 daily limits.
  EXPECT_EQ(question(),
            Json({{"summary",
                   "Survives 4 losses in a row; the 5th halts (circuit breaker) with $31.00 lost."},
                  {"plan", "Martingale"},
                  {"maxStake", "$50.00"},
                  {"lossCount", "5"},
                  {"dailyLossLimit", "$100.00"},
                  {"odds", "Estimating the odds…"}}));
  // Settings changed while the question waits are what it shows.
  intent({{"kind", "toggle"}, {"field", "useMartingale"}, {"checked", false}});
  // With flat $1 stakes, 29 losses cost $29 and the 30th reaches the new $30 limit, so the daily
  // limit now halts the run and the loss count no longer matters.
  type("dailyLossLimit", "30");
  EXPECT_EQ(question()["plan"], "Flat");
  EXPECT_EQ(question()["lossCount"], "not counted");
  EXPECT_EQ(question()["dailyLossLimit"], "$30.00");
  EXPECT_EQ(question()["summary"],
            "Survives 29 losses in a row; the 30th halts (daily loss limit) with $30.00 lost.");
}

TEST_F(RealAccount, TheQuestionGivesTheOddsOfTheSettingsOnceEstimated) {
  // The two halts add up to 0.1 + 0.023 = 0.123, shown below as 12.3 %, and the larger of them is
  // the one named after "mostly".
  odds.shared().oddsResult = {.sessions = ReplayDesk::kQuestionSessions,
                              .halts = {{"Daily loss limit reached", 0.1}, {"Max stake", 0.023}},
                              .medianProfit = -0.4,
                              .expectedLossPerContract = 0.024};
  connectTo("real");
  type("stake", "3");
  switchAutoTrade(true);
  // The engine does not start within the key press itself, so the test has to settle the clock
  // until the start is seen.
  ASSERT_TRUE(testing::settleUntil(clock, [&] { return odds.started() == 1; }));
  EXPECT_EQ(question()["odds"], "Estimating the odds…");
  const auto& options = odds.shared().options.at(0);
  EXPECT_EQ(options.sessions, ReplayDesk::kQuestionSessions);
  EXPECT_EQ(options.sessionMinutes, 60);
  EXPECT_EQ(odds.shared().settings.at(0).stake, 3) << "the settings the question asks about";
  odds.open();
  ASSERT_TRUE(
      testing::settleUntil(clock, [&] { return question()["odds"] != "Estimating the odds…"; }));
  EXPECT_EQ(question()["odds"],
            "Risk of ruin (1 h, a quick 2000 sessions): 12.3 % halt (mostly: Daily loss limit "
            "reached) · median $-0.40 · expected loss 2.4 % a contract");
  // The answer closes the question; the next one estimates again.
  press("declineRealAccount");
  switchAutoTrade(true);
  ASSERT_TRUE(testing::settleUntil(clock, [&] { return odds.started() == 2; }));
  EXPECT_FALSE(autoTrade());
}

TEST_F(RealAccount, NoLeavesAutoTradeOffAndBuysNothingAndTheNextSwitchAsksAgain) {
  connectTo("real");
  switchAutoTrade(true);
  press("declineRealAccount");
  EXPECT_FALSE(autoTrade());
  EXPECT_TRUE(question().is_null());
  // After a yes, the test below sees a proposal within 10 s, so 30 s without one shows that the
  // declined switch left nothing running.
  clock.advance(30s);
  EXPECT_TRUE(sent("proposal").empty());
  switchAutoTrade(true);
  EXPECT_FALSE(autoTrade());
  EXPECT_FALSE(question().is_null());
}

TEST_F(RealAccount, YesSwitchesOnAndHoldsForTheConnectionAndItsReconnectionsOnly) {
  connectTo("real");
  switchAutoTrade(true);
  press("confirmRealAccount");
  EXPECT_TRUE(autoTrade());
  EXPECT_TRUE(question().is_null());
  clock.advance(10s);
  EXPECT_EQ(sent("proposal").size(), 1u) << "the auto-trader runs";

  // Auto-trade goes off before the drop so that the switch after the reconnection is a real
  // change, which would open the question if the yes had been forgotten.
  switchAutoTrade(false);
  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();
  switchAutoTrade(true);
  EXPECT_TRUE(autoTrade()) << "a reconnection of the same client keeps the yes";
  EXPECT_TRUE(question().is_null());

  // A new connect is a new connection: it asks again.
  http.accountAnswers.push_back(broker::fixture::answer(401, "{}"));
  // The 401 queued above awaits the reconnection after this drop, so this time the connection is
  // not renewed by itself and the trader has to press connect.
  socket().drop();
  clock.advance(2s);
  // Auto-trade was on until here. It must be off before the new connect, or the later switch would
  // not be a fresh request.
  ASSERT_FALSE(autoTrade());
  press("connect");
  socket().accept();
  clock.settle();
  ASSERT_EQ(model()["layout"], "trading");
  switchAutoTrade(true);
  EXPECT_FALSE(autoTrade());
  EXPECT_FALSE(question().is_null());
  // The first connection's automatic trade, whose quote never came, ends at its time limit.
  clock.advance(10s);
}

TEST_F(RealAccount, AnswersToNoQuestionOrAWithdrawnOneChangeNothing) {
  connectTo("real");
  press("confirmRealAccount");
  EXPECT_FALSE(autoTrade()) << "a yes nobody asked for";
  switchAutoTrade(true);
  switchAutoTrade(false);
  EXPECT_TRUE(question().is_null()) << "switching off takes the question back";
  press("confirmRealAccount");
  EXPECT_FALSE(autoTrade());
  // These intents have a button that is not a string, an unknown kind, and a checked value that is
  // text instead of a boolean. Each must be ignored without a change to the switch or the
  // question.
  for (Json bad : {Json{{"kind", "press"}, {"button", true}},
                   Json{{"kind", "answer"}, {"button", "confirmRealAccount"}},
                   Json{{"kind", "toggle"}, {"field", "autoTrade"}, {"checked", "true"}}}) {
    intent(bad);
  }
  EXPECT_FALSE(autoTrade());
  EXPECT_TRUE(question().is_null());
  switchAutoTrade(true);
  EXPECT_FALSE(autoTrade()) << "the earlier yes was to no question";
}

// The wish to trade survives until the connect, which turns it into the question. The yes then
// switches auto-trade on without a second toggle.
TEST_F(RealAccount, ASwitchMadeBeforeTheConnectWaitsForTheYes) {
  intent({{"kind", "choose"}, {"field", "accountType"}, {"value", "real"}});
  switchAutoTrade(true);
  connect();
  EXPECT_FALSE(autoTrade());
  EXPECT_FALSE(question().is_null());
  clock.advance(30s);
  EXPECT_TRUE(sent("proposal").empty());
  press("confirmRealAccount");
  EXPECT_TRUE(autoTrade());
}

}  // namespace
}  // namespace nalvor::ui
