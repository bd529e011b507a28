// The "Alerts" card: its switches put the trader's choice in force for the next alert and keep it
// for the next run under one key, each stored switch read on its own.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "ui/alert_card.h"
#include "ui/alert_record.h"

namespace nalvor::ui {
namespace {

class AlertsCard : public testing::ScreenFixture {
 protected:
  void SetUp() override { screen = makeScreen(); }

  void toggle(const std::string& field, Json checked) {
    intent({{"kind", "toggle"}, {"field", field}, {"checked", std::move(checked)}});
  }
  const AlertSettings& inForce() { return screen->state().alerts; }
  AlertSettings stored() { return alertSettingsFrom(settings.get(TerminalScreen::kAlertsKey)); }
  Json card() { return model()["alerts"]; }
};

TEST_F(AlertsCard, NotificationsStartOnAndSoundsOffAndTheCardShowsEveryEvent) {
  EXPECT_EQ(inForce(), AlertSettings{});
  EXPECT_TRUE(inForce().notifies(AlertEvent::Halted));
  EXPECT_FALSE(inForce().sounds(AlertEvent::Halted));
  EXPECT_FALSE(settings.get(TerminalScreen::kAlertsKey)) << "nothing is stored before a change";

  const Json shown = card();
  EXPECT_EQ(shown["notifications"], true);
  EXPECT_EQ(shown["sound"], false);
  ASSERT_EQ(shown["events"].size(), kAlertEventCount);
  const Json& takeProfit = shown["events"][static_cast<std::size_t>(AlertEvent::TakeProfit)];
  EXPECT_EQ(takeProfit, Json::parse(R"({"key": "takeProfit", "label": "Take profit reached",
      "notifyField": "notifyTakeProfit", "notify": true,
      "soundField": "soundTakeProfit", "sound": true})"));
}

TEST_F(AlertsCard, EachSwitchChangesItsOwnChoiceAloneInForceAndStored) {
  struct Case {
    std::string field;
    std::function<bool(const AlertSettings&)> read;
  };
  std::vector<Case> cases{
      {"alertNotifications", [](const AlertSettings& s) { return s.notifications; }},
      {"alertSound", [](const AlertSettings& s) { return s.sound; }},
  };
  for (const auto& info : kAlertEvents) {
    const auto event = info.event;
    cases.push_back(
        {alertNotifyField(info), [=](const AlertSettings& s) { return s[event].notify; }});
    cases.push_back(
        {alertSoundField(info), [=](const AlertSettings& s) { return s[event].sound; }});
  }
  for (const auto& item : cases) {
    SCOPED_TRACE(item.field);
    const AlertSettings before = inForce();
    const bool was = item.read(before);
    toggle(item.field, !was);
    EXPECT_EQ(item.read(inForce()), !was);
    EXPECT_EQ(stored(), inForce());
    // Nothing but this switch moved.
    toggle(item.field, was);
    EXPECT_EQ(inForce(), before);
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(AlertsCard, AChoiceTakesEffectForTheNextAlertAndComesBackAtTheNextStart) {
  toggle("alertSound", true);
  toggle("soundPaused", false);
  toggle("notifyReconnected", false);
  EXPECT_TRUE(inForce().sounds(AlertEvent::Halted));
  EXPECT_FALSE(inForce().sounds(AlertEvent::Paused));
  EXPECT_FALSE(inForce().notifies(AlertEvent::Reconnected));
  toggle("alertNotifications", false);
  EXPECT_FALSE(inForce().notifies(AlertEvent::Halted));
  const AlertSettings before = inForce();

  screen = makeScreen();
  EXPECT_EQ(inForce(), before);
  const Json shown = card();
  EXPECT_EQ(shown["notifications"], false);
  EXPECT_EQ(shown["sound"], true);
  EXPECT_EQ(shown["events"][static_cast<std::size_t>(AlertEvent::Paused)]["sound"], false);
  EXPECT_EQ(shown["events"][static_cast<std::size_t>(AlertEvent::Reconnected)]["notify"], false);
}

TEST_F(AlertsCard, OnlyABooleanOnAFieldOfTheCardSwitches) {
  for (Json checked : {Json("false"), Json(0), Json(nullptr)})
    toggle("alertNotifications", checked);
  toggle("notifyNothing", false);
  toggle("notify", false);
  toggle("soundhalted", true);
  EXPECT_EQ(inForce(), AlertSettings{});
  EXPECT_FALSE(settings.get(TerminalScreen::kAlertsKey));
}

TEST(AlertRecord, EachDamagedSwitchFallsBackToItsDefaultAlone) {
  const AlertSettings defaults;
  EXPECT_EQ(alertSettingsFrom(std::nullopt), defaults);
  for (const char* broken : {"", "not json", "[true]", "\"text\"", "{", "null", "true"}) {
    EXPECT_EQ(alertSettingsFrom(broken), defaults) << broken;
  }
  struct Case {
    const char* record;
    std::function<void(AlertSettings&)> expected;  // what it changes from the defaults
  };
  const Case cases[] = {
      {R"({"notifications": false, "sound": "yes"})",
       [](AlertSettings& s) { s.notifications = false; }},
      {R"({"notifications": 0, "sound": true})", [](AlertSettings& s) { s.sound = true; }},
      {R"({"sound": true, "events": [false, false]})", [](AlertSettings& s) { s.sound = true; }},
      {R"({"events": {"halted": {"notify": false, "sound": null}, "paused": false,
           "resumed": {"sound": false}, "takeprofit": {"notify": false}, "unknown": {}}})",
       [](AlertSettings& s) {
         s[AlertEvent::Halted].notify = false;
         s[AlertEvent::Resumed].sound = false;
       }},
      // A record from before an event existed keeps that event at its defaults.
      {R"({"notifications": true, "sound": true,
           "events": {"noTicks": {"notify": false, "sound": false}}})",
       [](AlertSettings& s) {
         s.sound = true;
         s[AlertEvent::NoTicks] = {.notify = false, .sound = false};
       }},
  };
  for (const auto& item : cases) {
    auto expected = defaults;
    item.expected(expected);
    EXPECT_EQ(alertSettingsFrom(item.record), expected) << item.record;
  }
}

TEST(AlertRecord, WritesEverySwitchUnderItsEventsKeyAndReadsItBack) {
  AlertSettings settings;
  settings.notifications = false;
  settings.sound = true;
  settings[AlertEvent::TakeProfit].notify = false;
  settings[AlertEvent::JournalUnavailable].sound = false;
  const auto record = Json::parse(alertRecord(settings));
  EXPECT_EQ(record["notifications"], false);
  EXPECT_EQ(record["sound"], true);
  ASSERT_EQ(record["events"].size(), kAlertEventCount);
  EXPECT_EQ(record["events"]["takeProfit"], Json::parse(R"({"notify": false, "sound": true})"));
  EXPECT_EQ(record["events"]["journalUnavailable"]["sound"], false);
  EXPECT_EQ(alertSettingsFrom(record.dump()), settings);
}

}  // namespace
}  // namespace nalvor::ui
