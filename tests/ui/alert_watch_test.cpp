// The alert watch in the screen: what the trader is told, on virtual time, as trading goes on.
#include "ui/alert_watch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "screen_fixture.h"
#include "trading/trading_day.h"

namespace nalvor::ui {
namespace {

using namespace std::chrono_literals;

class RecordingSink final : public platform::AlertSink {
 public:
  void send(platform::DesktopAlert alert) override { sent.push_back(std::move(alert)); }
  std::vector<std::string> events() const {
    std::vector<std::string> names;
    for (const auto& alert : sent) names.push_back(alert.event);
    return names;
  }
  std::vector<platform::DesktopAlert> sent;
};

using Names = std::vector<std::string>;

// The watch on its own: a link that stays down, with nothing else happening on the screen.
class Watch : public ::testing::Test {
 protected:
  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  AlertSettings settings;
  std::string status = "Reconnecting...";
  BrokerLink link = BrokerLink::Down;
  RecordingSink sink;
};

TEST_F(Watch, ALinkDownIsToldAfter30sWithoutAnotherChangeOfTheScreen) {
  AlertWatch watching(clock, &sink, settings,
                      [this] { return AlertSnapshot{.status = status, .link = link}; });
  watching.observe();
  clock.advance(29s);
  EXPECT_EQ(sink.events(), Names{});
  clock.advance(1s);
  ASSERT_EQ(sink.events(), Names{"disconnected"});
  EXPECT_EQ(sink.sent[0].body, "Reconnecting...\nDemo account");
  clock.advance(10min);
  EXPECT_EQ(sink.events(), Names{"disconnected"});
  EXPECT_EQ(clock.pendingTimers(), 0u) << "nothing is due: the watch does not poll";
}

TEST_F(Watch, SettingsTurnedOffSendNothingAndCountAgainFromTheNextAlert) {
  settings.notifications = false;
  AlertWatch watching(clock, &sink, settings,
                      [this] { return AlertSnapshot{.status = status, .link = link}; });
  watching.observe();
  clock.advance(31s);
  EXPECT_EQ(sink.events(), Names{});

  settings.notifications = true;
  link = BrokerLink::Up;
  status = "Connected";
  watching.observe();
  EXPECT_EQ(sink.events(), Names{"reconnected"}) << "the outage began unheard; its end is news";
  link = BrokerLink::Down;
  watching.observe();
  clock.advance(30s);
  EXPECT_EQ(sink.events(), (Names{"reconnected", "disconnected"}));
}

TEST_F(Watch, WithoutASinkNothingIsWatched) {
  AlertWatch watching(clock, nullptr, settings,
                      [this] { return AlertSnapshot{.status = status, .link = link}; });
  watching.observe();
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// The screen with a recording sink: the events come from trading as it happens.
class ScreenAlerts : public testing::ScreenFixture {
 protected:
  void SetUp() override { start({}); }
  void start(trading::JournalLink journal) {
    auto given = services(std::move(journal));
    given.alerts = &sink;
    screen = std::make_unique<TerminalScreen>(std::move(given));
    clock.settle();
  }
  void toggle(const std::string& field, bool checked) {
    intent({{"kind", "toggle"}, {"field", field}, {"checked", checked}});
  }
  void connected() {
    connect();
    reply(sent("balance")[0], {{"msg_type", "balance"}, {"balance", {{"balance", 100}}}});
  }

  RecordingSink sink;
};

TEST_F(ScreenAlerts, ATakeProfitHaltIsToldOnceAndAgainAtEachSwitchThatHaltsAgain) {
  connected();
  toggle("takeProfitOn", true);
  type("takeProfit", "0");
  toggle("autoTrade", true);
  ASSERT_EQ(screen->statusText(), "HALTED: Take profit reached. Trading halted.");
  ASSERT_EQ(sink.events(), Names{"takeProfit"});
  EXPECT_EQ(sink.sent[0].title, "Take profit reached");
  EXPECT_EQ(sink.sent[0].body, "HALTED: Take profit reached. Trading halted.\nDemo account");
  EXPECT_TRUE(sink.sent[0].notify);
  EXPECT_EQ(sink.sent[0].sound, "") << "sounds are off until the trader chooses one";

  clock.advance(5s);
  EXPECT_EQ(sink.events(), Names{"takeProfit"});
  // The limit still reached halts again at the switch, with the very text already shown.
  ASSERT_EQ(screen->statusText(), "HALTED: Take profit reached. Trading halted.");
  toggle("autoTrade", true);
  EXPECT_EQ(sink.events(), (Names{"takeProfit", "takeProfit"}));
}

// The auto-trader buys every 10 s: a buy that keeps failing is told of once, at the failure itself,
// and again only after a contract has been bought.
TEST_F(ScreenAlerts, ABuyThatKeepsFailingIsToldOnceUntilAContractIsBought) {
  connected();
  const auto ticks = sent("ticks")[0];
  auto period = [&] {
    clock.advance(10s);
    reply(ticks, {{"msg_type", "tick"}, {"tick", {{"quote", 1000}, {"symbol", "R_100"}}}});
  };
  auto refuse = [&] {
    reply(last("proposal"),
          {{"msg_type", "proposal"},
           {"error", {{"code", "InputValidationFailed"}, {"message", "Stake too low"}}}});
  };
  toggle("autoTrade", true);
  period();
  refuse();
  ASSERT_EQ(screen->statusText(), "Trade failed: Stake too low");
  ASSERT_EQ(sink.events(), Names{"tradeFailed"});
  EXPECT_EQ(sink.sent[0].body, "Trade failed: Stake too low\nDemo account");
  for (int again = 0; again < 3; ++again) {
    period();
    refuse();
  }
  EXPECT_EQ(sink.events(), Names{"tradeFailed"});

  period();
  reply(last("proposal"), {{"msg_type", "proposal"},
                           {"proposal", {{"id", "P"}, {"ask_price", 1}, {"payout", 1.95}}}});
  reply(last("buy"), {{"msg_type", "buy"}, {"buy", {{"contract_id", 77}}}});
  reply(last("proposal_open_contract"),
        {{"msg_type", "proposal_open_contract"},
         {"proposal_open_contract", {{"contract_id", 77}, {"status", "open"}}}});
  period();
  refuse();
  EXPECT_EQ(sink.events(), (Names{"tradeFailed", "tradeFailed"}));
}

std::string clockTime(int minute) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", minute / 60 % 24, minute % 60);
  return text;
}

TEST_F(ScreenAlerts, AWaitForTheTradingHoursIsAPauseAndItsEndAResumption) {
  connected();
  const int now = trading::localMinuteOfDay(clock.wallNow(), trading::systemZone());
  type("tradeFrom", clockTime(now + 60));
  type("tradeUntil", clockTime(now + 120));
  toggle("tradingHoursOn", true);
  toggle("autoTrade", true);
  ASSERT_TRUE(screen->desk().heldBack());
  EXPECT_EQ(sink.events(), Names{"paused"});
  EXPECT_EQ(sink.sent[0].body, screen->statusText() + "\nDemo account");
  clock.advance(10s);
  EXPECT_EQ(sink.events(), Names{"paused"});

  toggle("tradingHoursOn", false);
  EXPECT_EQ(sink.events(), (Names{"paused", "resumed"}));
  toggle("tradingHoursOn", true);
  // The auto-trader's next period finds the market closed again.
  clock.advance(10s);
  toggle("autoTrade", false);
  EXPECT_EQ(sink.events(), (Names{"paused", "resumed", "paused"}))
      << "switching AUTO-TRADE off ends the wait without a resumption";
}

TEST_F(ScreenAlerts, AnOutageIsToldOnceAfter30sAndItsEndOnce) {
  connected();
  socket().drop();
  // Every attempt's socket is left unopened: the link stays down.
  clock.advance(29s);
  EXPECT_EQ(sink.events(), Names{});
  clock.advance(2s);
  ASSERT_EQ(sink.events(), Names{"disconnected"});
  EXPECT_EQ(sink.sent[0].title, "Connection to Deriv lost");
  clock.advance(2min);
  EXPECT_EQ(sink.events(), Names{"disconnected"});

  while (sockets.created.back()->isOpen() || sockets.created.back()->closedByClient) {
    clock.advance(1s);
  }
  socket().accept();
  clock.settle();
  EXPECT_EQ(sink.events(), (Names{"disconnected", "reconnected"}));
}

TEST_F(ScreenAlerts, AConnectionWhoseTokenWasRejectedIsAnOutageToldOnce) {
  connected();
  toggle("autoTrade", true);
  http.accountAnswers.push_back(broker::fixture::answer(401, "{}"));
  socket().drop();
  clock.advance(2s);
  ASSERT_FALSE(screen->desk().state().autoTrade);
  clock.advance(27s);
  EXPECT_EQ(sink.events(), Names{});
  clock.advance(1s);
  ASSERT_EQ(sink.events(), Names{"disconnected"});
  EXPECT_EQ(sink.sent[0].body, screen->statusText() + "\nDemo account");
  clock.advance(10min);
  EXPECT_EQ(sink.events(), Names{"disconnected"});
}

TEST_F(ScreenAlerts, AJournalThatCouldNotBeOpenedIsToldOnceAtTheConnect) {
  start({nullptr, "cannot open journal.db"});
  clock.advance(5s);
  EXPECT_EQ(sink.events(), Names{}) << "nothing before an account is attached";
  connected();
  ASSERT_EQ(sink.events(), Names{"journalUnavailable"});
  EXPECT_EQ(sink.sent[0].body, "Journal unavailable: cannot open journal.db\nDemo account");
  press("resetSession");
  EXPECT_EQ(sink.events(), Names{"journalUnavailable"});
}

TEST_F(ScreenAlerts, AShortDropAndTicksThatComeRaiseNothing) {
  connected();
  auto ticks = sent("ticks")[0];
  for (int second = 0; second < 60; ++second) {
    reply(ticks, {{"msg_type", "tick"}, {"tick", {{"quote", 1000 + second}, {"symbol", "R_100"}}}});
    clock.advance(1s);
  }
  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();
  reply(sent("ticks")[0], {{"msg_type", "tick"}, {"tick", {{"quote", 1}, {"symbol", "R_100"}}}});
  clock.advance(1s);
  EXPECT_EQ(sink.events(), Names{});
}

TEST_F(ScreenAlerts, AStreamThatNeverTicksIsToldOnce) {
  connected();
  clock.advance(29s);
  EXPECT_EQ(sink.events(), Names{});
  clock.advance(1s);
  ASSERT_EQ(sink.events(), Names{"noTicks"});
  clock.advance(5min);
  EXPECT_EQ(sink.events(), Names{"noTicks"});
}

}  // namespace
}  // namespace nalvor::ui
