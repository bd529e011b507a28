// The alert rules: which changes of the screen raise which event, once per onset; and the alert
// each event makes under the trader's settings.
#include "ui/alert_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/alert_watch.h"

namespace nalvor::ui {

void PrintTo(AlertEvent event, std::ostream* out) { *out << infoOf(event).key; }

namespace {

using namespace std::chrono_literals;
using Events = std::vector<AlertEvent>;
using enum AlertEvent;

// The screen as the rules see it, owning its texts. Starts connected, auto-trading, with a tick
// that has just come.
struct Seen {
  std::string status = "Auto-Trader Active. Waiting for next entry...";
  std::string symbol = "R_100";
  bool autoTrade = true;
  unsigned autoTradeStarts = 1;
  BrokerLink link = BrokerLink::Up;
  std::optional<platform::TimePoint> lastTick = platform::TimePoint{};
  bool heldBack = false;
  bool journalAvailable = true;
  std::size_t bought = 0;

  AlertSnapshot snapshot() const {
    return {.status = status,
            .accountType = "demo",
            .autoTrade = autoTrade,
            .autoTradeStarts = autoTradeStarts,
            .link = link,
            .symbol = symbol,
            .lastTick = lastTick,
            .heldBack = heldBack,
            .journalAvailable = journalAvailable,
            .bought = bought};
  }
};

struct Step {
  platform::Millis after;  // since the step before
  std::function<void(Seen&, platform::TimePoint now)> change;
  Events raised;
};

auto status(std::string text) {
  return [text](Seen& s, platform::TimePoint) { s.status = text; };
}
auto halt(std::string text) {
  return [text](Seen& s, platform::TimePoint) {
    s.status = "HALTED: " + text;
    s.autoTrade = false;
  };
}
void switchOn(Seen& s, platform::TimePoint) {
  s.autoTrade = true;
  ++s.autoTradeStarts;
  s.status = "Auto-Trader Active. Waiting for next entry...";
}
void tick(Seen& s, platform::TimePoint now) { s.lastTick = now; }
void nothing(Seen&, platform::TimePoint) {}
auto link(BrokerLink to) {
  return [to](Seen& s, platform::TimePoint) { s.link = to; };
}

const struct {
  const char* name;
  std::vector<Step> steps;
} kCases[] = {
    {"a halt is told once until AUTO-TRADE is switched on again",
     {{0s, halt("Max stake exceeded"), {Halted}},
      {1s, status("Connected"), {}},
      {1s, halt("Daily loss limit reached"), {}},
      {1s, switchOn, {}},
      {1s, halt("Daily loss limit reached"), {Halted}}}},
    {"the take-profit halt is its own event",
     {{0s, halt("Take profit reached. Trading halted."), {TakeProfit}},
      {1s, switchOn, {}},
      {1s, halt("Profit lock reached. Trading halted."), {Halted}}}},
    {"a halt at the very switch that turned AUTO-TRADE on is a new one",
     {{0s, halt("Take profit reached. Trading halted."), {TakeProfit}},
      {1s, [](Seen& s, platform::TimePoint) { ++s.autoTradeStarts; }, {TakeProfit}},
      {1s,
       [](Seen& s, platform::TimePoint) {
         ++s.autoTradeStarts;
         s.status = "HALTED: Max stake exceeded";
       },
       {Halted}}}},
    {"a pause is told when it begins and when the auto-trader trades on",
     {{0s,
       [](Seen& s, platform::TimePoint) {
         s.heldBack = true;
         s.status = "Paused after 3 losses in a row. Resuming in 5:00";
       },
       {Paused}},
      {1s, status("Resuming in 4:59"), {}},
      {1s, status("Resuming in 4:58"), {}},
      {1s,
       [](Seen& s, platform::TimePoint) {
         s.heldBack = false;
         s.status = "Auto-Trader Active. Waiting for next entry...";
       },
       {Resumed}},
      {1s,
       [](Seen& s, platform::TimePoint) {
         s.heldBack = true;
         s.status = "Outside trading hours (09:00-17:00). Waiting.";
       },
       {Paused}}}},
    {"a hold ended by the trader or by a halt is no resumption",
     {{0s, [](Seen& s, platform::TimePoint) { s.heldBack = true; }, {Paused}},
      {1s,
       [](Seen& s, platform::TimePoint) {
         s.heldBack = false;
         s.autoTrade = false;
       },
       {}},
      {1s,
       [](Seen& s, platform::TimePoint now) {
         switchOn(s, now);
         s.heldBack = true;
       },
       {Paused}},
      {1s,
       [](Seen& s, platform::TimePoint now) {
         s.heldBack = false;
         halt("Take profit reached. Trading halted.")(s, now);
       },
       {TakeProfit}}}},
    {"a link down for 30 s is told once, and its return too; a blip is not",
     {{0s, link(BrokerLink::Down), {}},
      {29s, status("Reconnecting..."), {}},
      {1s, nothing, {Disconnected}},
      {60s, status("Disconnected"), {}},
      {1s, status("Reconnecting..."), {}},
      {1s,
       [](Seen& s, platform::TimePoint now) { link(BrokerLink::Up)(s, now), tick(s, now); },
       {Reconnected}},
      {1s, link(BrokerLink::Down), {}},
      {10s,
       [](Seen& s, platform::TimePoint now) { link(BrokerLink::Up)(s, now), tick(s, now); },
       {}}}},
    {"a link whose reconnection stopped is told of once",
     {{0s, [](Seen& s, platform::TimePoint) { s.link = BrokerLink::Down; }, {}},
      {1s, status("Failed: token rejected"), {}},
      {30s, nothing, {Disconnected}},
      {300s, nothing, {}}}},
    {"nothing of the link before a connect has succeeded",
     {{0s, link(BrokerLink::None), {}}, {60s, status("Failed: AUTH_FAILED"), {}}}},
    {"ticks silent for 30 s while connected are told once, until a tick comes",
     {{0s, tick, {}},
      {29s, nothing, {}},
      {1s, nothing, {NoTicks}},
      {30s, nothing, {}},
      {1s, tick, {}},
      {30s, nothing, {NoTicks}}}},
    {"a stream that never starts counts from the link coming up",
     {{0s,
       [](Seen& s, platform::TimePoint) {
         s.link = BrokerLink::None;
         s.lastTick.reset();
       },
       {}},
      {60s, link(BrokerLink::Up), {}},
      {29s, nothing, {}},
      {1s, nothing, {NoTicks}}}},
    {"a symbol change or a dropped link ends the silence told of",
     {{30s, nothing, {NoTicks}},
      {1s, [](Seen& s, platform::TimePoint) { s.symbol = "R_10"; }, {}},
      {29s, nothing, {}},
      {1s, nothing, {NoTicks}},
      {1s, link(BrokerLink::Down), {}},
      {5s, link(BrokerLink::Up), {}},
      {30s, nothing, {NoTicks}}}},
    {"a buy that keeps failing is told once, until one is bought or AUTO-TRADE goes off",
     {{0s, status("Trade failed: RATE_LIMITED"), {TradeFailed}},
      {5s, status("Auto-Trader Active. Waiting for next entry..."), {}},
      {5s, status("Trade failed: RATE_LIMITED"), {}},
      {5s, status("Trade failed: TIMEOUT"), {}},
      {5s,
       [](Seen& s, platform::TimePoint) {
         ++s.bought;
         s.status = "Contract 42 opened.";
       },
       {}},
      {5s, status("Trade failed: TIMEOUT"), {TradeFailed}},
      {1s, [](Seen& s, platform::TimePoint) { s.autoTrade = false; }, {}},
      {1s, status("Trade failed: manual buys are no concern"), {}},
      {1s, switchOn, {}},
      {1s, status("Trade failed: TIMEOUT"), {TradeFailed}}}},
    {"a journal that becomes unavailable is told once until it is available again",
     {{0s, [](Seen& s, platform::TimePoint) { s.journalAvailable = false; }, {JournalUnavailable}},
      {1s, status("Journal unavailable: disk full"), {}},
      {1s, status("Contract 7 opened."), {}},
      {1s, status("Journal unavailable: disk full"), {}},
      {1s, [](Seen& s, platform::TimePoint) { s.journalAvailable = true; }, {}},
      {1s,
       [](Seen& s, platform::TimePoint) { s.journalAvailable = false; },
       {JournalUnavailable}}}},
};

TEST(AlertRules, EachStateRaisesItsEventOncePerOnset) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AlertRules rules;
    Seen seen;
    platform::TimePoint now{};
    // The first look takes the screen in as it is.
    ASSERT_EQ(rules.observe(seen.snapshot(), now), Events{});
    int index = 0;
    for (const auto& step : c.steps) {
      now += step.after;
      step.change(seen, now);
      EXPECT_EQ(rules.observe(seen.snapshot(), now), step.raised) << "step " << index;
      ++index;
    }
  }
}

// A journal never kept, or one that could not be opened, is told of only once the status line
// says so.
TEST(AlertRules, AJournalThatNeverWasIsToldOfOnlyWhenTheStatusSaysSo) {
  AlertRules rules;
  Seen seen;
  seen.journalAvailable = false;
  platform::TimePoint now{};
  EXPECT_EQ(rules.observe(seen.snapshot(), now), Events{});
  seen.status = "Connected";
  EXPECT_EQ(rules.observe(seen.snapshot(), now), Events{});
  seen.status = "Journal unavailable: cannot open journal.db";
  EXPECT_EQ(rules.observe(seen.snapshot(), now), Events{JournalUnavailable});
  seen.status = "Contract 3 opened.";
  EXPECT_EQ(rules.observe(seen.snapshot(), now), Events{});
  seen.status = "Journal unavailable: cannot open journal.db";
  EXPECT_EQ(rules.observe(seen.snapshot(), now), Events{});
}

// The watch looks again when a state only time starts is due, and not before.
TEST(AlertRules, TheNextDeadlineIsWhenALinkDownOrASilentStreamWouldBeTold) {
  AlertRules rules;
  Seen seen;
  seen.link = BrokerLink::None;
  platform::TimePoint now{};
  rules.observe(seen.snapshot(), now);
  EXPECT_EQ(rules.nextDeadline(), std::nullopt);

  now += 10s;
  seen.link = BrokerLink::Up;
  rules.observe(seen.snapshot(), now);
  EXPECT_EQ(rules.nextDeadline(), now + 30s);
  now += 5s;
  tick(seen, now);
  rules.observe(seen.snapshot(), now);
  EXPECT_EQ(rules.nextDeadline(), now + 30s);

  const auto downAt = now + 3s;
  seen.link = BrokerLink::Down;
  rules.observe(seen.snapshot(), downAt);
  EXPECT_EQ(rules.nextDeadline(), downAt + 30s);
  rules.observe(seen.snapshot(), downAt + 30s);
  EXPECT_EQ(rules.nextDeadline(), std::nullopt) << "told once: nothing more to wait for";
}

TEST(AlertRules, TheSettingsChooseTheChannelsOfEachAlert) {
  const auto on = [] {
    AlertSettings s;
    s.sound = true;
    return s;
  };
  const struct {
    const char* name;
    AlertSettings settings;
    bool notify;
    const char* sound;  // none: no alert at all
  } cases[] = {
      {"by default a notification without sound", AlertSettings{}, true, ""},
      {"sound on", on(), true, "dialog-warning"},
      {"notifications off, sound on",
       [&] {
         auto s = on();
         s.notifications = false;
         return s;
       }(),
       false, "dialog-warning"},
      {"the event's own sound off",
       [&] {
         auto s = on();
         s[Halted].sound = false;
         return s;
       }(),
       true, ""},
      {"everything off",
       [] {
         AlertSettings s;
         s.notifications = false;
         return s;
       }(),
       false, nullptr},
      {"the event's own notification off, no sound",
       [] {
         AlertSettings s;
         s[Halted].notify = false;
         return s;
       }(),
       false, nullptr},
      {"another event's switches are not this one's",
       [&] {
         auto s = on();
         s[TakeProfit] = {.notify = false, .sound = false};
         return s;
       }(),
       true, "dialog-warning"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto alert = desktopAlert(Halted, c.settings, "HALTED: Max stake exceeded", "demo");
    if (!c.sound) {
      EXPECT_FALSE(alert);
      continue;
    }
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->event, "halted");
    EXPECT_EQ(alert->title, "Trading halted");
    EXPECT_EQ(alert->body, "HALTED: Max stake exceeded\nDemo account");
    EXPECT_EQ(alert->notify, c.notify);
    EXPECT_EQ(alert->sound, c.sound);
  }
  auto real = desktopAlert(Disconnected, AlertSettings{}, "Reconnecting...", "real");
  ASSERT_TRUE(real);
  EXPECT_EQ(real->title, "Connection to Deriv lost");
  EXPECT_EQ(real->body, "Reconnecting...\nReal account");
}

}  // namespace
}  // namespace nalvor::ui
