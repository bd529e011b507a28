// The "Money Management" card: its fields read by the rules of the other fields but keeping the
// value in force on an unusable entry, its plan list beside the Risk Settings' martingale switch,
// and its settings kept between runs under one key.
#include <gtest/gtest.h>

#include "screen_fixture.h"
#include "trading/time_of_day.h"
#include "ui/money_record.h"
#include "ui/view_model.h"

namespace nalvor::ui {
namespace {

using trading::StakePlanKind;

// Drives the card through intents and looks at each result from three sides: the text the view
// gets, the settings in force in the screen state, and the record in the settings store. A change
// that reaches only one or two of them fails here.
class MoneyManagement : public testing::ScreenFixture {
 protected:
  // The screen is built without a journal and stays unconnected until a test calls connect(), so
  // no balance or quote is known by default.
  void SetUp() override { screen = makeScreen(); }

  void choose(const std::string& field, const std::string& value) {
    intent({{"kind", "choose"}, {"field", field}, {"value", value}});
  }
  void toggle(const std::string& field, bool checked) {
    intent({{"kind", "toggle"}, {"field", field}, {"checked", checked}});
  }
  // Builds the view model anew on each call, so a Json kept from an earlier call does not follow
  // later intents.
  Json money() { return model()["trading"]["money"]; }
  // Returns a reference into the current screen. Copy the settings before replacing the screen,
  // because the reference dies with it.
  const trading::MoneySettings& inForce() { return screen->state().money.settings(); }
  // Parses the stored record with the same reader a new screen's settings are checked against.
  // With nothing stored it returns the defaults, so a default value here does not prove that a
  // write took place.
  trading::MoneySettings stored() {
    return moneySettingsFrom(settings.get(TerminalScreen::kMoneyKey));
  }
};

TEST_F(MoneyManagement, EveryRuleStartsOffAndTheCardShowsTheDefaults) {
  // Compares the whole struct, so a default that changes in any compared member shows up here even
  // if the card does not display it.
  EXPECT_EQ(inForce(), trading::MoneySettings{});
  const Json card = money();
  EXPECT_EQ(card["plan"], "flat");
  for (const char* rule :
       {"takeProfitOn", "profitLockOn", "pauseAfterLossesOn", "pauseAfterAmountOn",
        "resumeAtBaseStake", "tradingDayOn", "maxTradesPerDayOn", "tradingHoursOn"}) {
    EXPECT_EQ(card[rule], false) << rule;
  }
  EXPECT_EQ(card["takeProfit"], "10");
  EXPECT_EQ(card["tradeFrom"], "09:00");
  EXPECT_EQ(card["tradeUntil"], "17:00");
  EXPECT_EQ(card["ladder"], "");
  EXPECT_EQ(card["ladderEnd"], "halt");
  // Nothing is written until the trader changes something.
  EXPECT_FALSE(settings.get(TerminalScreen::kMoneyKey));
}

// Finds a number by the name it shares with the card's field, so one table can name the field to
// type in, the card entry and the setting.
double valueIn(const trading::MoneySettings& settings, std::string_view name) {
  for (const auto& item : numberItems()) {
    if (name == item.name) return valueOf(settings, item);
  }
  // ADD_FAILURE does not return, so the function can go on to give a value; the failure is already
  // recorded whatever the caller compares.
  ADD_FAILURE() << "no item " << name;
  return 0;
}

// Typed numbers are cut, not rejected, where a leading part is usable: "4.7" gives the count 4,
// and "1e3" gives 1 for a count because reading stops at the "e". Zero is allowed for money but
// not for a count. Unusable entries expect the defaults, since each case begins with nothing
// stored.
TEST_F(MoneyManagement, AnUnusableNumberKeepsTheValueInForceAndTheFieldShowsIt) {
  const struct {
    const char* field;
    const char* typed;
    double value;
    const char* shown;
  } cases[] = {
      // Read as the other fields read: the leading number, counts as whole numbers.
      {"takeProfit", "25.5", 25.5, "25.5"},
      {"takeProfit", "12abc", 12, "12"},
      {"takeProfit", "0", 0, "0"},
      {"pauseAfterLosses", "4.7", 4, "4"},
      {"maxTradesPerDay", "1e3", 1, "1"},
      // Still being typed: the text stays, the value waits.
      {"takeProfit", "3.", 3, "3."},
      {"giveBackAtMost", "1e-", 1, "1e-"},
      // Unusable: nothing, not a number, too large, negative money, a count below one.
      {"takeProfit", "", 10, "10"},
      {"takeProfit", "abc", 10, "10"},
      {"takeProfit", "1e999", 10, "10"},
      {"takeProfit", "-5", 10, "10"},
      {"pauseAfterAmount", "-0.5", 20, "20"},
      {"pauseAfterLosses", "0", 3, "3"},
      {"pauseMinutes", "-2", 5, "5"},
      {"reverseMartingaleWins", "", 3, "3"},
      {"martingaleAfterLosses", "x", 3, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- \"" + c.typed + "\"");
    // Clearing the store before building the screen puts the defaults back in force. Without it
    // the value typed in the previous case would be the one that an unusable entry keeps.
    settings.values.clear();
    screen = makeScreen();
    type(c.field, c.typed);
    EXPECT_EQ(money()[c.field], c.shown);
    EXPECT_EQ(valueIn(inForce(), c.field), c.value);
    EXPECT_EQ(valueIn(stored(), c.field), c.value);
  }
}

// The partial flag marks an entry whose text could not be handed over, so the empty text must not
// be taken as a cleared field. Typing 7 first matters: a fall back to the default would show 10
// and be noticed.
TEST_F(MoneyManagement, AnEntryTheViewCannotReadChangesNothing) {
  type("takeProfit", "7");
  intent({{"kind", "edit"}, {"field", "takeProfit"}, {"text", ""}, {"partial", true}});
  intent({{"kind", "edit"}, {"field", "tradeFrom"}, {"text", ""}, {"partial", true}});
  EXPECT_EQ(money()["takeProfit"], "7");
  EXPECT_EQ(inForce().takeProfit, 7);
  EXPECT_EQ(money()["tradeFrom"], "09:00");
}

// Times are held as minutes since midnight: "10:30" is 10 * 60 + 30 = 630, and the last minute,
// "23:59", is 1439. The default 09:00 is 540, which is why every entry that is unfinished or no
// time expects 540. Only the shown text differs between the two: an unfinished one is kept as
// typed, the other is replaced by 09:00.
TEST_F(MoneyManagement, TimesAreHoursAndMinutesOfOneDay) {
  const struct {
    const char* typed;
    int value;
    const char* shown;
  } cases[] = {
      {"10:30", 630, "10:30"},
      {"00:00", 0, "00:00"},
      {"23:59", 1439, "23:59"},
      {"7:05", 425, "7:05"},
      // The beginning of a time: kept as typed, the value in force stays.
      {"1", 540, "1"},
      {"10:", 540, "10:"},
      {"10:3", 540, "10:3"},
      // No time: the value in force stays and shows.
      {"", 540, "09:00"},
      {"24:00", 540, "09:00"},
      {"12:60", 540, "09:00"},
      {"9.30", 540, "09:00"},
      {"-1:00", 540, "09:00"},
      {"12:345", 540, "09:00"},
      {"noon", 540, "09:00"},
      {"10:30pm", 540, "09:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    settings.values.clear();
    screen = makeScreen();
    type("tradeFrom", c.typed);
    EXPECT_EQ(money()["tradeFrom"], c.shown);
    EXPECT_EQ(inForce().tradeFrom, c.value);
    EXPECT_EQ(stored().tradeFrom, c.value);
  }
}

TEST_F(MoneyManagement, ALadderWithoutAUsableStakeIsRefusedAndTheOneInForceStays) {
  // An accepted ladder leaves the status line empty, so the refusal text further down can only
  // come from the refused entries.
  type("ladder", "1, 2, 4, 8");
  EXPECT_EQ(inForce().ladder, (std::vector<double>{1, 2, 4, 8}));
  EXPECT_EQ(money()["ladderInForce"], "1, 2, 4, 8");
  EXPECT_EQ(screen->statusText(), "");

  // Parts that give no stake above 0 are left out; spaces or semicolons separate too.
  type("ladder", "0.5;3 x, -2, 0, 7abc");
  // The separators split the text into 0.5, 3, x, -2, 0 and 7abc. The leading number of 7abc
  // counts, x has none, and -2 and 0 are not above zero, which leaves three stakes.
  EXPECT_EQ(inForce().ladder, (std::vector<double>{0.5, 3, 7}));
  EXPECT_EQ(money()["ladder"], "0.5;3 x, -2, 0, 7abc");

  // The entries follow one another on the same screen, so each must leave 0.5, 3, 7 untouched for
  // the next. "1e999" is refused because it is too large for a double.
  for (const char* refused : {"", "a, b", "0, -1", ",,", "1e999"}) {
    SCOPED_TRACE(refused);
    type("ladder", refused);
    EXPECT_EQ(screen->statusText(), "Stake ladder refused: type stakes as numbers, e.g. 1, 2, 4");
    EXPECT_EQ(inForce().ladder, (std::vector<double>{0.5, 3, 7}));
    EXPECT_EQ(stored().ladder, (std::vector<double>{0.5, 3, 7}));
    // The field keeps what was typed, to be mended; the card says which ladder is in force.
    EXPECT_EQ(money()["ladder"], refused);
    EXPECT_EQ(money()["ladderInForce"], "0.5, 3, 7");
  }
}

// Two places hold this choice. The plan RiskSettings stands for both flat and martingale sizing,
// and useMartingale in the desk's risk configuration tells the two apart. The card has to combine
// them, and a change to either one must keep the other in step.
TEST_F(MoneyManagement, ThePlanListAndTheMartingaleSwitchAreOneChoice) {
  const auto useMartingale = [&] { return screen->desk().state().riskConfig.useMartingale; };
  choose("stakePlan", "martingale");
  EXPECT_TRUE(useMartingale());
  EXPECT_EQ(inForce().plan, StakePlanKind::RiskSettings);
  EXPECT_EQ(money()["plan"], "martingale");

  // Picking a plan of its own must also clear the switch, or the card and the Risk Settings would
  // name two different plans.
  choose("stakePlan", "dalembert");
  EXPECT_FALSE(useMartingale());
  EXPECT_EQ(inForce().plan, StakePlanKind::DAlembert);
  EXPECT_EQ(stored().plan, StakePlanKind::DAlembert);
  EXPECT_EQ(model()["trading"]["useMartingale"], false);

  // Ticking "Use Martingale" picks the Martingale plan; unticking it leaves flat sizing.
  toggle("useMartingale", true);
  EXPECT_TRUE(useMartingale());
  EXPECT_EQ(inForce().plan, StakePlanKind::RiskSettings);
  EXPECT_EQ(money()["plan"], "martingale");
  toggle("useMartingale", false);
  EXPECT_EQ(money()["plan"], "flat");

  // Going through another plan first makes sure that "flat" really sets the plan back to
  // RiskSettings and does not merely clear the switch.
  choose("stakePlan", "martingaleAfterLosses");
  choose("stakePlan", "flat");
  EXPECT_FALSE(useMartingale());
  EXPECT_EQ(inForce().plan, StakePlanKind::RiskSettings);

  // A code the list does not have changes nothing.
  choose("stakePlan", "riskSettings");
  // Codes are matched exactly, including case. "riskSettings" is no code either: that plan is
  // chosen as "flat" or "martingale".
  choose("stakePlan", "Martingale");
  choose("ladderEnd", "sometimes");
  EXPECT_EQ(money()["plan"], "flat");
  EXPECT_EQ(money()["ladderEnd"], "halt");
  choose("ladderEnd", "restart");
  EXPECT_TRUE(inForce().ladderRestarts);
}

// Walks the table of switches, so a switch added there is covered without a new test. The card
// uses the item's name as its key, and the member pointer reads the same flag from the settings.
TEST_F(MoneyManagement, SwitchesTurnTheirRuleOnAndOff) {
  for (const auto& item : switchItems()) {
    SCOPED_TRACE(item.name);
    toggle(item.name, true);
    EXPECT_TRUE(inForce().*item.member);
    EXPECT_TRUE(stored().*item.member);
    EXPECT_EQ(money()[item.name], true);
  }
  toggle("takeProfitOn", false);
  EXPECT_FALSE(inForce().takeProfitOn);
  // Only a boolean switches.
  intent({{"kind", "toggle"}, {"field", "profitLockOn"}, {"checked", "false"}});
  // The loop above left this switch on, so it would have gone off if the text "false" had been
  // accepted as a boolean.
  EXPECT_TRUE(inForce().profitLockOn);
}

TEST_F(MoneyManagement, TheSettingsComeBackAtTheNextStart) {
  choose("stakePlan", "customLadder");
  type("ladder", "1, 2.5, 6");
  choose("ladderEnd", "restart");
  toggle("takeProfitOn", true);
  type("takeProfit", "12.75");
  toggle("tradingDayOn", true);
  type("tradingDayStartsAt", "06:30");
  type("tradeUntil", "22:15");
  type("pauseAfterLosses", "4");
  // A copy, not a reference, because the screen it comes from is destroyed two lines below.
  const auto before = inForce();

  // The new screen shares only the fixture's settings and secret stores with the old one, so what
  // comes back has been through the stored record.
  screen = makeScreen();
  EXPECT_EQ(inForce(), before);
  const Json card = money();
  EXPECT_EQ(card["plan"], "customLadder");
  EXPECT_EQ(card["ladder"], "1, 2.5, 6");
  EXPECT_EQ(card["ladderEnd"], "restart");
  EXPECT_EQ(card["takeProfit"], "12.75");
  EXPECT_EQ(card["tradingDayStartsAt"], "06:30");
  EXPECT_EQ(card["tradeUntil"], "22:15");
  EXPECT_EQ(card["pauseAfterLosses"], "4");
  // The martingale switch is not kept: a stored Martingale plan starts as flat sizing.
  choose("stakePlan", "martingale");
  // The Martingale plan is stored, but the switch that tells it from flat sizing belongs to the
  // risk configuration and starts off again.
  screen = makeScreen();
  EXPECT_EQ(money()["plan"], "flat");
}

// The losing run as the view gets it, for the Risk Settings' martingale at its defaults (stakes 1,
// 2, 4, 8, 16; the 5th loss trips the breaker) and a balance of $10.
TEST(LosingRunModel, RowsMarkTheHaltAndWhatTheBalanceCannotPay) {
  trading::RiskConfig config;
  config.useMartingale = true;
  const trading::RiskManager risk(config);
  // The second argument is the payout for a stake of 1, left empty here so that no profit can be
  // worked out; the third is the balance.
  const auto run = trading::previewLosingRun(risk, std::nullopt, 10.0);
  ScreenState screen;
  trading::TradingState trading;
  journal::Statistics statistics;
  DeskView desk{trading, true, statistics};
  // The view gets a pointer, so the run has to outlive the call that builds the model.
  desk.losingRun = &run;
  const Json losingRun =
      viewModelOf(screen, desk, platform::WallTime{})["trading"]["money"]["losingRun"];
  // Stakes 1 + 2 + 4 = 7 leave $3, which cannot pay the 4th stake of 8. That stake is never
  // placed, so the amount lost stays at 7.
  EXPECT_EQ(losingRun["summary"],
            "Survives 3 losses in a row; the 4th halts (balance) with $7.00 lost.");
  const Json rows = losingRun["rows"];
  // The table goes on past the point where the balance ends, up to the loss that trips the
  // breaker: five stakes, 31 lost, and 10 - 31 = -21.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0], Json::parse(R"({"loss":"1","stake":"$1.00","lostSoFar":"$1.00",
      "profitIfWon":"—","balanceAfter":"$9.00","pastBalance":false,"halt":null})"));
  EXPECT_EQ(rows[3]["stake"], "$8.00");
  EXPECT_EQ(rows[3]["pastBalance"], true);
  EXPECT_EQ(rows[4]["lostSoFar"], "$31.00");
  EXPECT_EQ(rows[4]["balanceAfter"], "$-21.00");
  EXPECT_EQ(rows[4]["pastBalance"], true);
  EXPECT_EQ(rows[2]["pastBalance"], false);
  EXPECT_EQ(rows[4]["halt"], "Circuit breaker: max consecutive losses reached.");
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(rows[i]["halt"], nullptr) << i;

  // With a payout known each step says what its win would bring; without a balance, "—".
  const auto paid = trading::previewLosingRun(risk, 1.95, std::nullopt);
  desk.losingRun = &paid;
  const Json row =
      viewModelOf(screen, desk, platform::WallTime{})["trading"]["money"]["losingRun"]["rows"][2];
  // The third stake is 4 and 4 * 1.95 - 4 = 3.80. This is the profit of that step alone; the 3
  // lost on the two steps before is not taken off.
  EXPECT_EQ(row["profitIfWon"], "$3.80");
  EXPECT_EQ(row["balanceAfter"], "—");
  // Without a balance no row can be past it, so the flag is false, not null.
  EXPECT_EQ(row["pastBalance"], false);
}

TEST_F(MoneyManagement, TheLosingRunFollowsTheRiskSettingsInForce) {
  auto summary = [&] { return money()["losingRun"]["summary"].get<std::string>(); };
  // Flat stakes of 1 reach the daily limit of 100 with the 100th loss. No balance is known before
  // a connection, so it sets no limit.
  EXPECT_EQ(summary(),
            "Survives 99 losses in a row; the 100th halts (daily loss limit) with $100.00 lost.");
  toggle("useMartingale", true);
  EXPECT_EQ(summary(),
            "Survives 4 losses in a row; the 5th halts (circuit breaker) with $31.00 lost.");
  // The stakes 1, 2 and 4 fit under 5, but the 8 due after the third loss does not. The run
  // therefore halts at that loss, with 7 lost and three rows.
  type("maxStake", "5");
  EXPECT_EQ(summary(), "Survives 2 losses in a row; the 3rd halts (max stake) with $7.00 lost.");
  EXPECT_EQ(money()["losingRun"]["rows"].size(), 3u);
}

TEST_F(MoneyManagement, TheLosingRunTakesTheBalanceAndThePayoutOfTheLastQuote) {
  connect();
  reply(last("balance"), {{"msg_type", "balance"}, {"balance", {{"balance", 10}}}});
  auto firstRow = [&] { return money()["losingRun"]["rows"][0]; };
  EXPECT_EQ(firstRow()["profitIfWon"], "—");
  EXPECT_EQ(firstRow()["balanceAfter"], "$9.00");
  // Ten stakes of 1 use up the $10, so it is the 11th that cannot be paid.
  EXPECT_EQ(money()["losingRun"]["summary"],
            "Survives 10 losses in a row; the 11th halts (balance) with $10.00 lost.");

  press("buy");
  auto proposal = last("proposal");
  reply(proposal, {{"msg_type", "proposal"},
                   {"proposal", {{"id", "P"}, {"ask_price", 2}, {"payout", 3.9}}}});
  // The quote pays 3.9 for 2, or 1.95 for each unit staked. The first stake is 1, so its win
  // brings 0.95 although the quote was for a larger price.
  EXPECT_EQ(firstRow()["profitIfWon"], "$0.95");
}

TEST(StatisticsPeriod, SaysWhichContractsTheCardCounts) {
  ScreenState screen;
  trading::TradingState trading;
  journal::Statistics statistics;
  // Noon UTC on day 20000 after the epoch falls in October 2024, and 72 hours earlier is still
  // well inside that year in every time zone.
  const platform::WallTime now{std::chrono::hours(24 * 20000 + 12)};
  auto period = [&](DeskView desk) {
    return viewModelOf(screen, desk, now)["trading"]["statisticsPeriod"];
  };
  EXPECT_EQ(period(DeskView{trading, true, statistics}), nullptr);
  // The expected time is built with the same local-time function, so the test does not tie itself
  // to the time zone of the machine.
  EXPECT_EQ(period(DeskView{trading, true, statistics, now - std::chrono::minutes(5)}),
            "Since " + trading::localTimeOfDay(now - std::chrono::minutes(5)));
  const auto earlier = now - std::chrono::hours(72);
  const auto shown = period(DeskView{trading, true, statistics, earlier}).get<std::string>();
  EXPECT_TRUE(shown.starts_with("Since 2024-")) << shown;
  EXPECT_TRUE(shown.ends_with(" " + trading::localTimeOfDay(earlier))) << shown;
  DeskView day{trading, true, statistics, earlier};
  // The start of a trading day is in minutes since midnight, 6 * 60 + 30 = 390, and takes
  // precedence over the start moment that is also given.
  day.tradingDayStart = 6 * 60 + 30;
  EXPECT_EQ(period(day), "Today since 06:30");
}

TEST(MoneyRecord, EachDamagedItemFallsBackToItsDefaultAlone) {
  const trading::MoneySettings defaults;
  EXPECT_EQ(moneySettingsFrom(std::nullopt), defaults);
  // Valid JSON that is not an object, such as a list or null, counts as damaged just like text
  // that does not parse.
  for (const char* broken : {"", "not json", "[1,2]", "\"text\"", "{", "null"}) {
    EXPECT_EQ(moneySettingsFrom(broken), defaults) << broken;
  }
  // The stored record is read more strictly than typed text: 2.5 is no count here, whereas a typed
  // 4.7 is cut to 4. 1e300 is too large for a count, a time must be text, and one wrong entry
  // discards the whole ladder. An unknown key is ignored.
  const auto read = moneySettingsFrom(R"({
      "plan": "oscarsGrind", "takeProfitOn": "yes", "takeProfit": -4, "lockProfitAfter": 30,
      "pauseAfterLosses": 2.5, "pauseMinutes": 1e300, "maxTradesPerDay": 12,
      "tradeFrom": "25:00", "tradeUntil": "18:30", "tradingDayStartsAt": 60,
      "ladder": [1, "2", 4], "ladderEnd": "restart", "profitLockOn": true, "unknown": 1})");
  auto expected = defaults;
  expected.plan = StakePlanKind::OscarsGrind;
  expected.lockProfitAfter = 30;
  expected.maxTradesPerDay = 12;
  expected.tradeUntil = 18 * 60 + 30;
  expected.ladderRestarts = true;
  expected.profitLockOn = true;
  EXPECT_EQ(read, expected);
  // The ladder keeps its order, so a falling one is not sorted.
  EXPECT_EQ(moneySettingsFrom(R"({"plan": "martingale", "ladder": [2, 0.5]})").ladder,
            (std::vector<double>{2, 0.5}));
  EXPECT_EQ(moneySettingsFrom(R"({"plan": "martingale"})").plan, StakePlanKind::RiskSettings);
}

TEST(MoneyRecord, WritesEveryItemAndReadsItBack) {
  trading::MoneySettings settings;
  settings.plan = StakePlanKind::MartingaleAfterLosses;
  settings.ladder = {0.35, 1.1};
  settings.martingaleAfterLosses = 2;
  settings.giveBackAtMost = 0.25;
  settings.resumeAtBaseStake = true;
  settings.tradingHoursOn = true;
  // Midnight is 0, a value that must survive the round trip and not be mistaken for a missing
  // time.
  settings.tradeFrom = 0;
  settings.tradeUntil = 1439;
  const auto record = Json::parse(moneyRecord(settings));
  EXPECT_EQ(record["plan"], "martingaleAfterLosses");
  EXPECT_EQ(record["tradeUntil"], "23:59");
  EXPECT_EQ(record["ladder"], Json::parse("[0.35,1.1]"));
  EXPECT_EQ(moneySettingsFrom(record.dump()), settings);
}

}  // namespace
}  // namespace nalvor::ui
