/*
 * Drives a terminal screen the way its page does, by typed text, presses and raw intents, and
 * checks the model it hands back, the status text, the stored values and the messages sent to the
 * broker. Virtual time moves by clock.settle() and clock.advance(), so a test decides when a
 * stored secret, a socket or a reconnection takes effect. Answers to account requests are queued
 * before the press or drop that uses them. Reading the model is not neutral: the token leaves with
 * the first one, so the number of model() calls before a check matters.
 */
#include "ui/terminal_screen.h"

#include <gtest/gtest.h>

#include "broker/broker_error.h"
#include "platform/text.h"
#include "screen_fixture.h"
#include "ui/view_model.h"

namespace nalvor::ui {
namespace {

using namespace std::chrono_literals;

// The whole status line as the trader reads it: the screen's prefix, then the broker layer's own
// text, so rewording the broker text needs no change here.
const std::string kTokenRejected = std::string("Failed: ") + broker::kTokenRejected;

// A screen on virtual time, as a first start makes it.
class Screen : public testing::ScreenFixture {
 protected:
  // Runs before the test body, while the stores are still empty. A test that needs stored values
  // fills the stores first and then replaces this screen.
  Screen() { screen = makeScreen(); }
};

TEST_F(Screen, AFirstStartShowsAnEmptyConnectionPanel) {
  auto m = model();
  EXPECT_EQ(m["layout"], "connect");
  // The comparison takes in the whole object, so the token key must be present though empty, and
  // the revision must still be 0.
  EXPECT_EQ(m["connect"],
            (Json{{"appId", ""}, {"tokenRevision", 0}, {"accountType", "demo"}, {"token", ""}}));
  // Null stands for a balance not yet known, which is kept apart from a balance of zero.
  EXPECT_TRUE(m["balanceText"].is_null());
  EXPECT_EQ(m["statusText"], "");
  EXPECT_EQ(m["brand"], "NALVOR SOFTWARE V6.3.0");
}

TEST_F(Screen, StoredSettingsFillTheFieldsWhenTheScreenIsCreated) {
  settings.values["nalvor_app_id"] = "777";
  secrets.save("nalvor_token", "stored-pat");
  // makeScreen() returns with the stored token already loaded, so the very first model carries it;
  // the bare constructor in the next test does not.
  screen = makeScreen();
  auto first = model();
  EXPECT_EQ(first["connect"]["appId"], "777");
  EXPECT_EQ(first["connect"]["token"], "stored-pat");
}

// The token crosses to the page to fill its field, not in every model after: each model written
// out is one more place it could be copied from.
TEST_F(Screen, TheTokenCrossesOnceForEachPageAndAgainOnlyAfterTheStoreChangedIt) {
  secrets.save("nalvor_token", "stored-pat");
  // Constructed directly to leave the token's load pending. The first model then has an empty
  // token, and the stored one can arrive only when the clock settles.
  screen = std::make_unique<TerminalScreen>(services());
  EXPECT_EQ(model()["connect"]["token"], "") << "the first model fills the field";
  EXPECT_FALSE(model()["connect"].contains("token"));

  clock.settle();
  auto loaded = model();
  EXPECT_EQ(loaded["connect"]["token"], "stored-pat") << "read from the store";
  EXPECT_GT(loaded["connect"]["tokenRevision"], 0);
  type("token", "typed-pat");
  EXPECT_FALSE(model()["connect"].contains("token")) << "the page keeps what the user types";

  // Opening a page makes the token due once more, and it is the typed text that goes out, not the
  // older stored one.
  screen->pageOpened();
  EXPECT_EQ(model()["connect"]["token"], "typed-pat") << "a page opened again fills the field";
  EXPECT_FALSE(model()["connect"].contains("token"));
}

TEST_F(Screen, EmptyOrBlankFieldsAreRefusedAndNothingIsStored) {
  // In turn: no app ID, a token of ASCII blanks only, and an app ID that is a single no-break
  // space (C2 A0 in UTF-8), so trimming has to know more than ASCII blanks.
  for (auto [appId, token] : {std::pair{"", "pat"}, {"1234", " \t "}, {"\xC2\xA0", "pat"}}) {
    type("appId", appId);
    type("token", token);
    press("connect");
    EXPECT_EQ(screen->statusText(), "Enter App ID and PAT");
  }
  // Checked after all three rounds: not even the good half of a pair, such as the app ID 1234
  // beside a blank token, may be stored.
  EXPECT_TRUE(settings.values.empty());
  EXPECT_TRUE(http.requests.empty());
  EXPECT_TRUE(tokensUsed.empty());
}

TEST_F(Screen, ValuesAreStoredAndUsedTrimmedWhileTheFieldsKeepWhatWasTyped) {
  type("appId", "  1234 ");
  type("token", "\tpat \n");
  press("connect");
  EXPECT_EQ(settings.values["nalvor_app_id"], "1234");
  EXPECT_EQ(tokensUsed, std::vector<std::string>{"pat"});
  EXPECT_EQ(model()["connect"]["appId"], "  1234 ");
  // Read from the state because the model taken just before has used up the token's one crossing.
  EXPECT_EQ(screen->state().connection.tokenText, "\tpat \n");
  std::optional<std::string> stored;
  // The store answers through a callback, so the value can be read only after the clock has
  // settled.
  secrets.load("nalvor_token", [&](auto value) { stored = value; });
  clock.settle();
  EXPECT_EQ(stored, "pat");
  ASSERT_FALSE(http.requests.empty());
  EXPECT_NE(http.requests[0].url.find("app_id=1234"), std::string::npos);
  // The connect still waits for its socket; end it, or the waiting coroutine outlives the test.
  socket().fail("refused");
  clock.settle();
}

TEST_F(Screen, ARefusedConnectKeepsThePanelAndClosesItsClient) {
  // Queued before the press, since the press already carries the connect as far as this answer.
  http.accountAnswers.push_back(broker::fixture::answer(401, "{}"));
  type("appId", "1234");
  type("token", "pat");
  press("connect");
  EXPECT_EQ(screen->statusText(), "Failed: AUTH_FAILED");
  EXPECT_EQ(model()["layout"], "connect");
  // The app ID is stored before the broker has accepted anything, so a refused connect still
  // leaves it for the next start.
  EXPECT_EQ(settings.values["nalvor_app_id"], "1234");
  // Far longer than the two seconds in which a dropped connection is seen to reconnect elsewhere
  // in these tests, so a client left alive would show a second request.
  clock.advance(5min);
  EXPECT_EQ(http.requests.size(), 1u) << "a failed client must not go on reconnecting";
  EXPECT_EQ(screen->statusText(), "Failed: AUTH_FAILED");
}

// A token the broker stops accepting while trading: the trader is told to check it, automatic
// trading stops, nothing more is asked with it, the stored token stays, and a new connect works.
TEST_F(Screen, ATokenRejectedAtAReconnectionShowsThePanelAgainAndStopsAutoTrading) {
  connect();
  intent({{"kind", "toggle"}, {"field", "autoTrade"}, {"checked", true}});
  // Without this the later check that automatic trading is off would pass even if it had never
  // been on.
  ASSERT_TRUE(screen->desk().state().autoTrade);
  // Queued after connect() has finished, so that the reconnection, and not the first connect,
  // meets the 401.
  http.accountAnswers.push_back(broker::fixture::answer(401, "{}"));
  const auto asked = http.requests.size();
  socket().drop();
  clock.advance(2s);
  EXPECT_EQ(screen->statusText(), kTokenRejected);
  EXPECT_FALSE(screen->desk().state().autoTrade);
  EXPECT_EQ(model()["layout"], "connect");
  clock.advance(5min);
  // The one extra request is the reconnection that was rejected.
  EXPECT_EQ(http.requests.size(), asked + 1) << "no request after the rejection";
  std::optional<std::string> stored;
  secrets.load("nalvor_token", [&](auto value) { stored = value; });
  clock.settle();
  EXPECT_TRUE(stored.has_value());

  const auto clients = tokensUsed.size();
  // Nothing is typed again: the fields still hold the app ID and token, and the press makes a new
  // client from them.
  press("connect");
  socket().accept();
  clock.settle();
  EXPECT_EQ(tokensUsed.size(), clients + 1);
  EXPECT_EQ(model()["layout"], "trading");
  EXPECT_EQ(screen->statusText(), "Connected");
}

TEST_F(Screen, AnAccountListOfBrokenBytesEndsInAFailureTheViewCanStillBeGiven) {
  // The body is neither UTF-8 nor JSON, so parsing fails and the error text can carry the raw
  // bytes on into the status text.
  http.accountAnswers.push_back(broker::fixture::answer(200, "\xFF\xFE{"));
  type("appId", "1234");
  type("token", "pat");
  press("connect");
  EXPECT_TRUE(screen->statusText().starts_with("Failed: ")) << screen->statusText();
  EXPECT_TRUE(isUtf8(screen->statusText())) << "the reader's text quotes the broken bytes";
  EXPECT_EQ(model()["layout"], "connect");
  std::string written;
  ASSERT_NO_THROW(written = viewModelText(model()));
  const auto shown = Json::parse(written)["statusText"].get<std::string>();
  EXPECT_TRUE(shown.starts_with("Failed: ")) << shown;
}

TEST_F(Screen, ASocketThatFailsToOpenDoesNotReconnectOverThePanel) {
  type("appId", "1234");
  type("token", "pat");
  press("connect");
  // Fails before the socket ever opened, unlike drop(), which ends a connection that was in use.
  // Only the latter leads to a reconnection.
  socket().fail("handshake refused");
  clock.settle();
  EXPECT_EQ(screen->statusText(), "Failed: WS_ERROR");
  clock.advance(5min);
  EXPECT_EQ(screen->statusText(), "Failed: WS_ERROR");
  EXPECT_EQ(sockets.created.size(), 1u);
}

TEST_F(Screen, APressWhileAConnectIsUnderWayDoesNothing) {
  // Holds the answer back, so the second press arrives while the first connect is still waiting
  // for its account list.
  http.holding = true;
  type("appId", "1234");
  type("token", "pat");
  press("connect");
  press("connect");
  EXPECT_EQ(tokensUsed.size(), 1u);
  EXPECT_EQ(http.requests.size(), 1u);
  http.holding = false;
  // The callbacks are moved out of the list before they run, so a request made by one of them
  // could not alter the list being walked. Answering them also lets the waiting connect finish.
  for (auto& done : std::exchange(http.held, {})) done(broker::fixture::answer(500, ""));
  clock.settle();
  EXPECT_EQ(screen->statusText(), "Failed: AUTH_FAILED");
}

TEST_F(Screen, AConnectShowsTheTradingLayoutBeforeAnyBalanceAndSubscribesTicksOnce) {
  connect();
  auto m = model();
  EXPECT_EQ(m["layout"], "trading");
  EXPECT_EQ(m["statusText"], "Connected");
  EXPECT_TRUE(m["balanceText"].is_null());
  ASSERT_EQ(sent("balance").size(), 1u);
  reply(sent("balance")[0],
        {{"msg_type", "balance"}, {"balance", {{"balance", 123.456}, {"currency", "EUR"}}}});
  // 123.456 is rounded to two decimals. The dollar sign is fixed and the currency code follows it,
  // even for EUR.
  EXPECT_EQ(model()["balanceText"], "$123.46 EUR");
  auto ticks = sent("ticks");
  // Counted after the balance has arrived, so neither opening the connection nor the first balance
  // may add a second subscription.
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ(ticks[0]["ticks"], "R_100");
  EXPECT_EQ(screen->statusText(), "Connected");
}

TEST_F(Screen, ABalanceOfZeroIsShown) {
  connect();
  reply(sent("balance")[0],
        {{"msg_type", "balance"}, {"balance", {{"balance", 0}, {"currency", "USD"}}}});
  EXPECT_EQ(model()["balanceText"], "$0.00 USD");
}

TEST_F(Screen, ASymbolChangeForgetsTheOldStreamAndChartsOnlyTheNewSymbol) {
  connect();
  reply(sent("balance")[0], {{"msg_type", "balance"}, {"balance", {{"balance", 5}}}});
  // Kept so that a late tick can be delivered later as an answer to the old subscription.
  auto first = sent("ticks")[0];
  const std::string oldStream = "0f4234c3-c8e7-f7fa-d7bc-e5d972fdc078";
  auto oldTick = [&](double quote) {
    return Json{{"msg_type", "tick"},
                {"subscription", {{"id", oldStream}}},
                {"tick", {{"id", oldStream}, {"quote", quote}, {"symbol", "R_100"}}}};
  };
  for (double quote : {1419.5, 1419.61}) reply(first, oldTick(quote));
  EXPECT_EQ(model()["trading"]["ticks"], (Json{1419.5, 1419.61}));
  const auto before = sent("ticks").size();
  intent({{"kind", "choose"}, {"field", "symbol"}, {"value", "R_10"}});
  auto ticks = sent("ticks");
  ASSERT_EQ(ticks.size(), before + 1);
  EXPECT_EQ(ticks.back()["ticks"], "R_10");
  ASSERT_EQ(sent("forget").size(), 1u);
  EXPECT_EQ(sent("forget")[0]["forget"], oldStream);
  EXPECT_TRUE(sent("forget_all").empty());
  EXPECT_EQ(model()["trading"]["chartTitle"], "R_10 Live Tick Chart");
  // The chart is emptied at once, before the new symbol has sent its first tick.
  EXPECT_EQ(model()["trading"]["ticks"], Json::array());

  // A tick already on its way when the stream was forgotten: 1419.7 must not appear among the R_10
  // prices. One number in braces makes a one-element array, hence the expected [6294.412].
  reply(first, oldTick(1419.7));
  reply(ticks.back(), {{"msg_type", "tick"}, {"tick", {{"quote", 6294.412}, {"symbol", "R_10"}}}});
  EXPECT_EQ(model()["trading"]["ticks"], (Json{6294.412}));
}

TEST_F(Screen, ASymbolChosenWhileConnectingIsTheOneFollowedAndRenewedAfterADrop) {
  type("appId", "1234");
  type("token", "pat");
  press("connect");
  // Chosen between the press and the socket's opening. The subscription is made after the opening,
  // so it must take the symbol of that moment and not the default R_100.
  intent({{"kind", "choose"}, {"field", "symbol"}, {"value", "R_25"}});
  socket().accept();
  clock.settle();
  reply(sent("balance")[0], {{"msg_type", "balance"}, {"balance", {{"balance", 5}}}});
  ASSERT_EQ(sent("ticks").size(), 1u);
  EXPECT_EQ(sent("ticks")[0]["ticks"], "R_25");

  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();
  ASSERT_EQ(sent("ticks").size(), 1u);
  EXPECT_EQ(sent("ticks")[0]["ticks"], "R_25");
  EXPECT_EQ(model()["trading"]["chartTitle"], "R_25 Live Tick Chart");
}

TEST_F(Screen, NumberFieldsFallBackAndFeedTheRiskSettings) {
  connect();
  // An empty field counts as 0 for the stake and the daily loss limit, whereas the multiplier and
  // the loss count below never fall under 1.
  type("stake", "");
  EXPECT_EQ(model()["trading"]["stake"], "0");
  EXPECT_EQ(screen->desk().state().riskConfig.baseStake, 0);
  type("stake", "2.5");
  EXPECT_EQ(screen->desk().riskManager().getNextStake(), 2.5);
  type("multiplier", "0");
  EXPECT_EQ(model()["trading"]["multiplier"], "1");
  EXPECT_EQ(screen->desk().state().riskConfig.martingaleMultiplier, 1);
  // The fraction is cut off, not rounded: 2.7 gives 2, and the field is rewritten to match.
  type("lossCount", "2.7");
  EXPECT_EQ(screen->desk().state().riskConfig.maxConsecutiveLosses, 2);
  EXPECT_EQ(model()["trading"]["lossCount"], "2");
  type("lossCount", "0");
  EXPECT_EQ(screen->desk().state().riskConfig.maxConsecutiveLosses, 1);
  type("dailyLossLimit", "");
  EXPECT_EQ(screen->desk().state().riskConfig.dailyLossLimit, 0);
  EXPECT_EQ(model()["trading"]["dailyLossLimit"], "0");
  type("maxStake", "75.5");
  EXPECT_EQ(screen->desk().state().riskConfig.maxStake, 75.5);
}

TEST_F(Screen, NumbersADoubleCannotHoldNeitherLiftALimitNorSendAStakeWithoutValue) {
  connect();
  type("dailyLossLimit", "50");
  // Too small for a double, so it becomes 0. The 50 typed before shows that this text took effect
  // and the old limit was not simply kept.
  type("dailyLossLimit", "1e-400");
  EXPECT_EQ(screen->desk().state().riskConfig.dailyLossLimit, 0);
  EXPECT_EQ(model()["trading"]["dailyLossLimit"], "0");

  type("stake", "2.5");
  // Beyond the largest double, about 1.8e308. The stake in force and the field both stay at 2.5,
  // because JSON has no way to write an infinite amount in the proposal.
  type("stake", "1e999");
  EXPECT_EQ(screen->desk().state().stake, 2.5);
  EXPECT_EQ(model()["trading"]["stake"], "2.5");
  press("buy");
  ASSERT_EQ(sent("proposal").size(), 1u);
  EXPECT_EQ(sent("proposal")[0]["amount"], 2.5);
}

TEST_F(Screen, ControlsAreShownAndEnabledByTheirRules) {
  connect();
  auto t = model()["trading"];
  EXPECT_FALSE(t["digitVisible"]);
  EXPECT_FALSE(t["lockedWhileAuto"]);
  EXPECT_EQ(t["buyCaption"], "Buy Contract");
  EXPECT_FALSE(t["buyDisabled"]);

  intent({{"kind", "choose"}, {"field", "contractType"}, {"value", "DIGITMATCH"}});
  EXPECT_TRUE(model()["trading"]["digitVisible"]);
  EXPECT_EQ(model()["trading"]["digit"], 5);

  intent({{"kind", "toggle"}, {"field", "autoTrade"}, {"checked", true}});
  t = model()["trading"];
  EXPECT_TRUE(t["lockedWhileAuto"]);
  EXPECT_TRUE(t["buyDisabled"]);
  EXPECT_EQ(t["buyCaption"], "Bot Analyzing...");
  // Indexing a missing key yields null here, so this says the trading part has no status text of
  // its own; it sits at the top of the model.
  EXPECT_EQ(t["statusText"], nullptr);
  EXPECT_EQ(model()["statusText"], "Auto-Trader Active. Waiting for next entry...");
  // Locked controls ignore what reaches them anyway.
  intent({{"kind", "choose"}, {"field", "contractType"}, {"value", "PUT"}});
  type("stake", "9");
  EXPECT_EQ(screen->desk().state().contractType, "DIGITMATCH");
  EXPECT_EQ(screen->desk().state().stake, 1);

  intent({{"kind", "toggle"}, {"field", "autoTrade"}, {"checked", false}});
  // The proposal is left unanswered, which keeps the trade in flight for the checks below.
  press("buy");
  t = model()["trading"];
  EXPECT_TRUE(t["buyDisabled"]) << "a trade is in flight";
  EXPECT_EQ(t["buyCaption"], "Buy Contract");
  ASSERT_EQ(sent("proposal").size(), 1u);
  // The broker is sent the digit as a string, while the model holds it as a number.
  EXPECT_EQ(sent("proposal")[0]["barrier"], "5");

  intent({{"kind", "toggle"}, {"field", "useMartingale"}, {"checked", true}});
  EXPECT_TRUE(model()["trading"]["useMartingale"]);
}

TEST_F(Screen, UnknownOrMalformedIntentsChangeNothing) {
  model();  // the first, which carries the token
  const auto before = model();
  for (Json bad :
       {Json{{"kind", "choose"}, {"field", "symbol"}, {"value", "R_999"}},
        Json{{"kind", "choose"}, {"field", "accountType"}, {"value", "admin"}},
        Json{{"kind", "edit"}, {"field", "appId"}, {"text", 42}}, Json{{"kind", "launch"}},
        Json{{"kind", 7}}, Json{{"kind", "edit"}, {"field", "stake"}, {"text", 3}}, Json::object(),
        Json(nullptr), Json::array()}) {
    intent(bad);
  }
  // One comparison covers values outside their lists, wrong types, unknown or missing kinds and
  // intents that are not objects at all.
  EXPECT_EQ(model(), before);
}

}  // namespace
}  // namespace nalvor::ui
