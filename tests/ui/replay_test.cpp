// The "Replay" view's core side, driven by the intents the view sends: a replay of the broker's
// ticks on the desk's settings, the odds of a session, their progress, cancelling, the CSV export
// of a replay, and the real trading left as it was. The engines are held by the test (their own
// figures are tested with them); here what matters is what reaches them and what comes back.
#include <gmock/gmock.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "../journal/journal_fixture.h"
#include "gated_engines.h"
#include "journal/csv_export.h"
#include "platform/error.h"
#include "screen_fixture.h"

namespace nalvor::ui {
namespace {

// The whole text matches an ECMAScript pattern (gtest's own regular expressions are POSIX ones on
// Linux but a small subset on Windows).
MATCHER_P(FullyMatches, pattern, std::string("matches ") + pattern) {
  // `regex_match` succeeds only if the pattern covers the whole text: "[0-9]+" matches "12" but
  // not "12 ticks". A search would accept both.
  return std::regex_match(std::string(arg), std::regex(pattern));
}

using namespace std::chrono_literals;

// The pairs are split into the two parallel arrays of the broker's answer, where a price and its
// time share an index. The pip size of 3 is what the recorded ticks are later expected to carry.
Json history(const std::vector<std::pair<std::int64_t, double>>& ticks) {
  Json prices = Json::array();
  Json times = Json::array();
  for (const auto& [epoch, quote] : ticks) {
    prices.push_back(quote);
    times.push_back(epoch);
  }
  return {{"msg_type", "history"},
          {"pip_size", 3},
          {"history", {{"prices", std::move(prices)}, {"times", std::move(times)}}}};
}

// A contract bought and settled at the same moment. The settlement's third value is the stake plus
// the profit: 3.9 for a profit of 1.9 on a stake of 2, and 0 when the whole stake is lost.
journal::Entry entry(double stake, double profit, std::int64_t epoch) {
  const platform::WallTime at{std::chrono::seconds(epoch)};
  journal::Entry made;
  made.contract = {.accountId = "replay",
                   .contractId = Json(epoch),
                   .contractType = "PUT",
                   .symbol = "R_100",
                   .stake = stake,
                   .buyPrice = stake,
                   .boughtAt = at};
  made.settlement = journal::Settlement{profit > 0 ? "won" : "lost", profit, stake + profit, at};
  return made;
}

// The constructor prepares the results that the held engines hand back, so the figures expected in
// the tests are derived from these values and not from any simulation. It builds no screen: each
// test does that itself, after it has chosen its engines, stores and folders.
class Replay : public testing::ScreenFixture {
 protected:
  Replay() {
    replayEngines = gated.engines();
    auto& shared = gated.shared();
    // One win of 1.9 and one loss of 2 give the two contracts and the $-0.10 that the result
    // shows. Each entry goes into both the list and the statistics, because the view takes its
    // figures from the statistics while the export writes the list.
    for (const auto& e : {entry(2, 1.9, 1767268810), entry(2, -2, 1767268830)}) {
      shared.replayResult.contracts.push_back(e);
      shared.replayResult.statistics.add(e.contract.stake, *e.settlement);
    }
    shared.replayResult.events = {{replay::RunEvent::Kind::Pause,
                                   platform::WallTime(std::chrono::seconds(1767268830)),
                                   "Paused after 1 loss"}};
    shared.replayResult.worstLosingRunAmount = 2;
    shared.replayResult.expectedLossPerContract = 0.025;
    // The histogram's counts add up to the sessions: 40 + 300 + 160 = 500.
    shared.oddsResult = {.sessions = 500,
                         .halts = {{"Daily loss limit reached", 0.123}, {"Circuit breaker", 0.02}},
                         .takeProfit = 0.05,
                         .medianProfit = -0.4,
                         .p5Profit = -12,
                         .p95Profit = 6.5,
                         .histogram = {{-12, -8, 40}, {-8, 0, 300}, {0, 7, 160}},
                         .expectedLossPerContract = 0.025};
  }

  void connectWithBalance() {
    connect();
    reply(sent("balance")[0], {{"msg_type", "balance"}, {"balance", {{"balance", 100}}}});
  }
  Json view() { return model()["replay"]; }
  // The history asked for a replay: the broker's latest ticks, as many as it keeps.
  std::vector<Json> replayHistories() {
    // The "Last Digits" tab asks for tick histories too, with a count of 1000, so requests are
    // told apart by their count. Without this filter a test could answer the wrong one.
    std::vector<Json> asked;
    for (const auto& request : sent("ticks_history")) {
      if (request.value("count", 0) == ReplayPanel::kBrokerTicks) asked.push_back(request);
    }
    return asked;
  }
  // The engine's result arrives some time after the gate opens, so the clock is settled until the
  // view is idle. A failed ASSERT here returns from this helper only, and the calling test runs
  // on.
  void settleUntilIdle() {
    ASSERT_TRUE(testing::settleUntil(clock, [&] { return view()["running"] == "none"; }));
  }
  // This leaves the replay started but held, so the caller has to open the gate to get a result.
  // It expects exactly one replay history to have been asked, so it only fits the first run of a
  // test.
  void replayBrokerTicks() {
    press("runReplay");
    ASSERT_EQ(replayHistories().size(), 1u);
    reply(replayHistories()[0],
          history({{1767268800, 1419.123}, {1767268802, 1419.5}, {1767268810, 1418.25}}));
    ASSERT_TRUE(testing::settleUntil(clock, [&] { return gated.started() == 1; }));
  }

  testing::GatedEngines gated;
};

TEST_F(Replay, ReplaysTheBrokersTicksOnTheDesksSettingsWithProgressAndResults) {
  screen = makeScreen();
  press("runReplay");
  EXPECT_EQ(view()["note"], "Connect to fetch the ticks from the broker.");
  connectWithBalance();
  // The settings are changed before the run because the engine is expected to receive them as they
  // stood when it was started.
  intent({{"kind", "choose"}, {"field", "contractType"}, {"value", "PUT"}});
  type("stake", "2");
  EXPECT_EQ(view()["period"], "broker") << "nothing recorded: the broker's ticks";
  EXPECT_EQ(
      view()["periods"],
      Json::parse(R"j([{"value":"broker","label":"Fetch from broker (the last 5000 ticks)"}])j"));

  press("runReplay");
  // A run passes from "fetching" to "replay" and back to "none". The second press falls into the
  // first of these states and must not send another request.
  EXPECT_EQ(view()["running"], "fetching");
  press("runReplay");
  ASSERT_EQ(replayHistories().size(), 1u) << "one run at a time";
  EXPECT_EQ(replayHistories()[0], (Json{{"ticks_history", "R_100"},
                                        {"end", "latest"},
                                        {"count", 5000},
                                        {"style", "ticks"},
                                        {"req_id", replayHistories()[0]["req_id"]}}));
  reply(replayHistories()[0],
        history({{1767268800, 1419.123}, {1767268802, 1419.5}, {1767268810, 1418.25}}));
  ASSERT_TRUE(testing::settleUntil(clock, [&] { return gated.started() == 1; }));
  EXPECT_EQ(view()["running"], "replay");
  EXPECT_EQ(view()["progress"], 0) << "the bar moves on the core's timer";
  clock.advance(ReplayDesk::kProgressEvery);
  EXPECT_EQ(view()["progressText"], "50 %");

  // The engine has the desk's settings as they stood and the ticks as the broker sent them.
  const auto& given = gated.shared().settings.at(0);
  // What reached the engine is checked while the run is still held, before the gate opens.
  EXPECT_EQ(given.symbol, "R_100");
  EXPECT_EQ(given.contractType, "PUT");
  EXPECT_EQ(given.stake, 2);
  EXPECT_EQ(gated.shared().ticks.at(0),
            (std::vector<journal::RecordedTick>{{"R_100", 1767268800, 1419.123, 3},
                                                {"R_100", 1767268802, 1419.5, 3},
                                                {"R_100", 1767268810, 1418.25, 3}}));
  gated.open();
  settleUntilIdle();
  const auto result = view()["result"];
  // The 3 is the number of ticks the broker sent, while the 2 contracts below come from the
  // prepared result.
  EXPECT_EQ(view()["note"], "Replayed 3 ticks.");
  EXPECT_EQ(result["title"], "R_100 \u00b7 the broker's last 3 ticks");
  EXPECT_EQ(result["statistics"]["contracts"], "2");
  EXPECT_EQ(result["statistics"]["profitLoss"], "$-0.10");
  // The time is 1767268810 - 1767268800 = 10 s. The prepared contracts run on to 1767268830, so a
  // span taken from them would show another figure.
  EXPECT_EQ(result["statistics"]["sessionTime"], "0:00:10") << "the span of the ticks replayed";
  EXPECT_EQ(result["equity"]["points"].size(), 2u);
  EXPECT_EQ(result["worstLosingRun"], "$-2.00");
  ASSERT_EQ(result["events"].size(), 1u);
  EXPECT_EQ(result["events"][0]["kind"], "Pause");
  EXPECT_EQ(result["events"][0]["text"], "Paused after 1 loss");
  // The event is at 12:00:30 UTC on 1 January, and the text is in local time. Zones from UTC+12 on
  // already have 2 January, and UTC-12 still has the 1st, so the pattern allows both days and
  // leaves the hour open.
  EXPECT_THAT(result["events"][0]["time"].get<std::string>(),
              FullyMatches("2026-01-0[12] [0-9:]{8}"));
  // The amount is the share applied to the stake in force: 0.025 * 2.00 = 0.05.
  EXPECT_EQ(result["expectedLoss"],
            "Expected loss per contract: 2.5 % of the stake ($0.05 at $2.00), from the payout");
  // The real trading is as it was: no contract counted, listed or journalled.
  EXPECT_EQ(screen->desk().statistics().contracts, 0);
  EXPECT_TRUE(screen->desk().state().recentTrades.empty());
  EXPECT_EQ(model()["trading"]["statistics"]["contracts"], "0");
  EXPECT_TRUE(sent("buy").empty());
}

TEST_F(Replay, ARecordedDayIsListedWithItsTicksAndGapsAndReplayedFromTheStore) {
  // The process id keeps test processes running at the same time out of each other's folder.
  // Removing the folder first clears what an earlier process with the same id may have left.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("nalvor-replay-ticks-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  auto store = std::make_shared<journal::TickStore>(folder / journal::TickStore::kFileName);
  // Two ticks on the virtual clock's day, one after a gap, and one of another symbol.
  const std::int64_t midnight = 1767225600;  // 2026-01-01, UTC
  store->record({{"R_100", midnight + 60, 1419.12, 2}});
  // The gap flag belongs to a whole call, so the tick after the gap needs a call of its own. It
  // gives R_100 its "1 gap", while R_50 is recorded without the flag and shows "no gaps".
  store->record({{"R_100", midnight + 600, 1420.5, 2}}, /*firstAfterGap=*/true);
  store->record({{"R_50", midnight + 60, 7427.1234, 4}});
  // `this->` is needed: in its own initializer the plain name `services` would already mean the
  // variable being declared and hide the fixture's method.
  auto services = this->services();
  services.tickStore = store;
  services.replayEngines = gated.engines();
  screen = std::make_unique<TerminalScreen>(std::move(services));
  clock.settle();
  press("openReplay");
  // Finds the label of the period whose value is "day:" plus the epoch of UTC midnight. A null
  // result means that no such period is listed, which is how the test notices a zone other than
  // UTC.
  const auto utcDay = [&](const Json& periods) {
    for (const auto& period : periods) {
      if (period["value"] == "day:" + std::to_string(midnight)) return period["label"];
    }
    return Json();
  };
  // In a zone away from UTC the day's midnight is another epoch; its label names it.
  if (utcDay(view()["periods"]).is_null()) GTEST_SKIP() << "the test's zone is not UTC";
  EXPECT_EQ(utcDay(view()["periods"]), "2026-01-01 \u00b7 2 ticks \u00b7 1 gap");
  // Once a day is recorded it is preselected, where the test without recordings had "broker".
  EXPECT_EQ(view()["period"], "day:" + std::to_string(midnight));
  intent({{"kind", "choose"}, {"field", "replaySymbol"}, {"value", "R_50"}});
  EXPECT_EQ(utcDay(view()["periods"]), "2026-01-01 \u00b7 1 tick \u00b7 no gaps");
  intent({{"kind", "choose"}, {"field", "replaySymbol"}, {"value", "R_100"}});

  press("runReplay");
  ASSERT_TRUE(testing::settleUntil(clock, [&] { return gated.started() == 1; }));
  // The engine must get what the store itself returns for the day, from midnight to 86400 seconds
  // later, so no history has to be asked of the broker.
  EXPECT_EQ(gated.shared().ticks.at(0), store->ticks("R_100", midnight, midnight + 86400));
  EXPECT_EQ(gated.shared().ticks.at(0).size(), 2u);
  gated.open();
  settleUntilIdle();
  EXPECT_EQ(view()["result"]["title"], "R_100 \u00b7 2026-01-01");
  // The screen and this test share the store. Both let go of it before the folder is removed, so
  // that nobody still holds a file inside.
  screen.reset();
  store.reset();
  std::filesystem::remove_all(folder);
}

// Through the terminal's own replay engine: a recorded hour of R_100 traded on the desk's
// settings gives contracts and a halt of its own, exported apart, while the real journal, its
// figures and its export hold nothing of them.
TEST_F(Replay, TheReplayEngineTradesARecordedHourApartFromTheRealJournal) {
  journal::testing::TempFolder folder;
  const auto journalFile = folder.path() / journal::Journal::kFileName;
  auto store = std::make_shared<journal::TickStore>(folder.path() / journal::TickStore::kFileName);
  const std::int64_t midnight = 1767225600;  // the virtual clock's day, UTC
  std::vector<journal::RecordedTick> hour;
  double quote = 1419.5;
  for (int i = 0; i < 1800; ++i) {
    // The step repeats every 13 ticks and takes each value from -0.06 to +0.06 once, so the price
    // wanders but has no drift: 7919 leaves 2 when divided by 13, which makes the first steps
    // -0.06, -0.04 and -0.02. Without random numbers each run of the test sees the same hour.
    quote += ((i * 7919) % 13 - 6) / 100.0;
    // 1800 ticks, 2 s apart, fill the hour from 01:00 UTC. Rounding to cents matches the pip size
    // of 2 and keeps the small errors of the running sum out of the recorded quotes.
    hour.push_back({"R_100", midnight + 3600 + 2 * i, std::round(quote * 100) / 100, 2});
  }
  store->record(hour);
  // The real journal and the export folder both lie in the temporary folder, so the test can look
  // for traces of the replay in them afterwards.
  auto services = this->services({std::make_shared<journal::Journal>(journalFile), ""},
                                 folder.path() / "Documents");
  services.tickStore = store;
  // This replaces the held engines the fixture's constructor had put in place, so nothing has to
  // be opened and the run ends by itself.
  services.replayEngines = ReplayEngines{};
  screen = std::make_unique<TerminalScreen>(std::move(services));
  clock.settle();
  connectWithBalance();
  press("openReplay");
  intent({{"kind", "choose"},
          {"field", "replayPeriod"},
          {"value", "day:" + std::to_string(midnight)}});
  press("runReplay");
  settleUntilIdle();
  const auto result = view()["result"];
  ASSERT_FALSE(result.is_null()) << view()["note"];
  // The default daily loss limit halts it, which ends the replay before the hour is over.
  ASSERT_EQ(result["events"].size(), 1u);
  EXPECT_EQ(result["events"][0]["kind"], "Halt");
  EXPECT_EQ(result["events"][0]["text"], "HALTED: Daily loss limit reached. Trading halted.");
  EXPECT_THAT(view()["note"].get<std::string>(), FullyMatches("Replayed [0-9]+ ticks\\."));
  // "Replayed " has 9 characters, so the text from there on starts with the number, and `stoi`
  // stops at the blank after it. Fewer than 1800 ticks means that the halt cut the hour short.
  EXPECT_LT(std::stoi(view()["note"].get<std::string>().substr(9)), 1800);
  const int contracts = std::stoi(result["statistics"]["contracts"].get<std::string>());
  EXPECT_GT(contracts, 100) << "an hour of 10 s periods, a 5-tick contract each";
  // The equity curve has one point for each contract, as in the held run, where 2 contracts gave 2
  // points.
  EXPECT_EQ(result["equity"]["points"].size(), static_cast<std::size_t>(contracts));

  press("exportReplayCsv");
  EXPECT_THAT(screen->statusText(), ::testing::StartsWith("Exported " + std::to_string(contracts) +
                                                          " replayed contracts to "));
  // The real side: nothing counted, listed, journalled or exported.
  EXPECT_EQ(model()["trading"]["statistics"]["contracts"], "0");
  EXPECT_TRUE(screen->desk().state().recentTrades.empty());
  // A second journal opened on the same file shows what was really written, independent of what
  // the screen holds in memory.
  EXPECT_TRUE(journal::Journal(journalFile).entries("DOT1").empty());
  press("exportCsv");
  EXPECT_THAT(screen->statusText(), ::testing::StartsWith("Exported 0 contracts to "));
  EXPECT_TRUE(sent("buy").empty());
  // The screen is a member of the fixture and would outlive the local folder, so it is closed
  // here, before the folder goes out of scope.
  screen.reset();
}

TEST_F(Replay, AFetchThatFailsSaysWhyAndACancelledFetchReplaysNothing) {
  screen = makeScreen();
  connectWithBalance();
  press("runReplay");
  // An error answer ends the fetch. The view must return to "none", or the next press would be
  // refused as a second run.
  reply(replayHistories()[0],
        {{"msg_type", "history"},
         {"error", {{"code", "InvalidSymbol"}, {"message", "Symbol R_100 is invalid."}}}});
  EXPECT_THAT(view()["note"].get<std::string>(),
              ::testing::StartsWith("The broker's tick history could not be read: "));
  EXPECT_EQ(view()["running"], "none");

  press("runReplay");
  press("cancelRun");
  EXPECT_EQ(view()["running"], "none");
  // This answers the second request after its run was cancelled. The late ticks must not start an
  // engine, which the count of 0 confirms after another second.
  reply(replayHistories()[1], history({{1767268800, 1419.1}}));
  clock.advance(1s);
  EXPECT_EQ(gated.started(), 0);
  EXPECT_TRUE(view()["result"].is_null());
}

TEST_F(Replay, AnEngineThatFailsSaysWhyAndTheNextRunCanStart) {
  // Only the replay function is replaced, and before the screen is built. The odds engine stays
  // the held one, so its start at the end is counted as the first: the failing replay never
  // reaches the gate.
  replayEngines.replay = [](const replay::TradingSettings&,
                            const std::vector<journal::RecordedTick>&,
                            replay::RunControl&) -> replay::ReplayResult {
    throw Error("the replay's broker did not connect");
  };
  screen = makeScreen();
  connectWithBalance();
  press("runReplay");
  reply(replayHistories()[0], history({{1767268800, 1419.1}}));
  settleUntilIdle();
  // The text of the exception is passed on to the trader after a fixed beginning, and the view is
  // idle again, with no result.
  EXPECT_EQ(view()["note"], "The replay failed: the replay's broker did not connect");
  EXPECT_TRUE(view()["result"].is_null());
  press("runOdds");
  ASSERT_TRUE(testing::settleUntil(clock, [&] { return gated.started() == 1; }));
}

TEST_F(Replay, TheOddsRunWithTheFieldsAndCancellingKeepsWhatWasSimulated) {
  screen = makeScreen();
  // The fields hold text, not numbers, because they show what the trader types.
  EXPECT_EQ(view()["odds"], Json::parse(R"({"sessions":"10000","minutes":"60","seed":"1",
                                             "result":null})"));
  type("oddsSessions", "500");
  type("oddsSessions", "0");  // unusable: the last usable count stays
  type("oddsMinutes", "30");
  type("oddsSeed", "7");
  EXPECT_EQ(view()["odds"]["sessions"], "500") << "an unusable count leaves the one in force";
  press("runOdds");
  ASSERT_TRUE(testing::settleUntil(clock, [&] { return gated.started() == 1; }));
  EXPECT_EQ(view()["running"], "odds");
  // Replay and odds share one slot, so neither press may start anything while the simulation runs.
  // The engine has then seen one set of options only.
  press("runReplay");
  press("runOdds");
  const auto& options = gated.shared().options;
  ASSERT_EQ(options.size(), 1u) << "one run at a time";
  EXPECT_EQ(options[0].sessions, 500);
  EXPECT_EQ(options[0].sessionMinutes, 30);
  EXPECT_EQ(options[0].seed, 7u);

  // The gate is never opened in this test: cancelling alone must release the held engine, which
  // then hands back its prepared result.
  press("cancelRun");
  settleUntilIdle();
  EXPECT_EQ(view()["note"], "Simulation cancelled after 500 sessions.");
  // A cancelled run still shows its figures, marked as cancelled. Shares are rounded to tenths of
  // a percent, so 0.123 gives "12.3 %". A gain carries a plus sign and a loss a minus after the
  // dollar sign. The expected loss is 0.025 * 1.00, shown as $0.03.
  EXPECT_EQ(view()["odds"]["result"], Json::parse(R"({
      "title": "500 sessions of up to 30 min", "cancelled": true,
      "halts": [{"text": "Daily loss limit reached", "share": "12.3 %"},
                {"text": "Circuit breaker", "share": "2.0 %"}],
      "takeProfit": "5.0 %", "median": "$-0.40", "p5": "$-12.00", "p95": "+$6.50",
      "histogram": [[-12, -8, 40], [-8, 0, 300], [0, 7, 160]],
      "expectedLoss":
        "Expected loss per contract: 2.5 % of the stake ($0.03 at $1.00), from the payout"})"));
}

// Through the terminal's own odds engine: the same seed gives the same figures, every session
// simulated falls in one bin of the histogram, and the expected loss is the payout's.
TEST_F(Replay, TheOddsEngineGivesTheSameFiguresForASeed) {
  replayEngines = ReplayEngines{};
  screen = makeScreen();
  type("oddsSessions", "300");
  type("oddsMinutes", "10");
  // Types the seed, runs to the end and returns the result. The check inside is an EXPECT because
  // an ASSERT returns without a value, which does not compile in a lambda that returns one.
  auto simulate = [&](const std::string& seed) {
    type("oddsSeed", seed);
    press("runOdds");
    EXPECT_TRUE(testing::settleUntil(clock, [&] { return view()["running"] == "none"; }));
    return view()["odds"]["result"];
  };
  const auto first = simulate("3");
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["title"], "300 sessions of up to 10 min");
  int binned = 0;
  // A bin is lower bound, upper bound and count, so index 2 is the number of sessions. A sum of
  // 300 shows that none was dropped or counted twice.
  for (const auto& bin : first["histogram"]) binned += bin[2].get<int>();
  EXPECT_EQ(binned, 300);
  // The expected figure is worked out from default settings, which fits because this test changes
  // none of the desk's trading fields.
  const auto odds = replay::contractOdds(replay::TradingSettings{});
  const double perUnit = replay::expectedLossPerUnit(odds.winProbability, odds.payoutRatio);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.1f %%", perUnit * 100);
  EXPECT_THAT(first["expectedLoss"].get<std::string>(),
              ::testing::StartsWith(std::string("Expected loss per contract: ") + percent));
  // The whole result is compared, histogram included, so any state carried over from the first run
  // would show.
  EXPECT_EQ(simulate("3"), first);
}

TEST_F(Replay, AScreenClosedDuringARunEndsItWithoutDeliveringIt) {
  screen = makeScreen();
  press("runOdds");
  ASSERT_TRUE(testing::settleUntil(clock, [&] { return gated.started() == 1; }));
  // The gate is still closed here, so the test would hang if closing the screen did not release
  // the engine.
  screen.reset();  // cancels the run and waits for its thread
  // Runs what the ended engine may still have posted to the event loop. There is nothing to
  // compare: the test passes if no such work touches the screen that is gone.
  clock.settle();
}

TEST_F(Replay, TheExportWritesTheReplayAloneIntoTheExportFolder) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("nalvor-replay-export-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  screen = makeScreen({}, folder);
  press("exportReplayCsv");
  EXPECT_EQ(screen->statusText(), "Export failed: no replay to export");
  // The folder was removed at the start so that this can be checked: an export with nothing to
  // write must not even create it.
  EXPECT_FALSE(std::filesystem::exists(folder));

  connectWithBalance();
  replayBrokerTicks();
  gated.open();
  settleUntilIdle();
  press("exportReplayCsv");
  std::vector<std::filesystem::path> files;
  for (const auto& file : std::filesystem::directory_iterator(folder)) files.push_back(file.path());
  // Exactly one file means that the replay's export does not write the real journal's beside it.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_THAT(files[0].filename().string(),
              FullyMatches("nalvor-replay-R_100-[0-9]{8}T[0-9]{6}Z\\.csv"));
  EXPECT_EQ(screen->statusText(), "Exported 2 replayed contracts to " + files[0].string());
  std::stringstream text;
  {
    // Binary mode keeps the line ends as they were written, so the comparison below is byte for
    // byte. The block closes the file before its folder is removed.
    std::ifstream in(files[0], std::ios::binary);
    text << in.rdbuf();
  }
  EXPECT_EQ(text.str(), journal::csvOf(gated.shared().replayResult.contracts));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace nalvor::ui
