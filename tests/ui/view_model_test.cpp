// The view model as a pure function of the screen's state: each case changes one thing in a
// default state and names what the view must then be told.
#include "ui/view_model.h"

#include <gtest/gtest.h>

#include <functional>

namespace nalvor::ui {
namespace {

using namespace std::chrono_literals;

struct Inputs {
  ScreenState screen;
  trading::TradingState trading;
  bool connected = true;
  journal::Statistics statistics;
  std::optional<platform::WallTime> sessionStart;
  bool journalAvailable = true;
};

const platform::WallTime kNow{std::chrono::seconds(1'765'800'000)};

Json modelOf(const Inputs& in) {
  return viewModelOf(
      in.screen,
      DeskView{in.trading, in.connected, in.statistics, in.sessionStart, in.journalAvailable},
      kNow);
}

struct Case {
  const char* what;
  std::function<void(Inputs&)> change;
  const char* pointer;  // where in the model
  Json expected;
};

TEST(ViewModel, DrawsEachItemOfTheState) {
  const Case cases[] = {
      {"a new screen shows the connection panel", [](Inputs& in) { in.connected = false; },
       "/layout", "connect"},
      {"a connected one the trading layout", [](Inputs&) {}, "/layout", "trading"},
      {"no balance before the first", [](Inputs&) {}, "/balanceText", nullptr},
      {"a balance with two decimals and its currency",
       [](Inputs& in) { in.screen.account.balance = 10000; }, "/balanceText", "$10000.00 USD"},
      {"the status text as written", [](Inputs& in) { in.screen.status.show("Connected"); },
       "/statusText", "Connected"},
      {"the fields as typed", [](Inputs& in) { in.screen.connection.appIdText = " 12 "; },
       "/connect/appId", " 12 "},
      {"the token's revision, not the token",
       [](Inputs& in) {
         in.screen.connection.tokenText = "pat";
         in.screen.connection.tokenRevision = 3;
       },
       "/connect", Json({{"appId", ""}, {"tokenRevision", 3}, {"accountType", "demo"}})},
      {"the practice flag", [](Inputs& in) { in.screen.practice = true; }, "/practice", true},
      {"the chart's title names the symbol", [](Inputs& in) { in.trading.symbol = "R_25"; },
       "/trading/chartTitle", "R_25 Live Tick Chart"},
      {"ticks in their shortest form",
       [](Inputs& in) {
         in.screen.account.ticks = {3, 2.5};
       },
       "/trading/ticks", Json::parse("[3,2.5]")},
      {"the digit only for digit trades", [](Inputs&) {}, "/trading/digitVisible", false},
      {"a match shows its digit", [](Inputs& in) { in.trading.contractType = "DIGITMATCH"; },
       "/trading/digitVisible", true},
      {"a differ shows its digit", [](Inputs& in) { in.trading.contractType = "DIGITDIFF"; },
       "/trading/digitVisible", true},
      {"the button buys by hand", [](Inputs&) {}, "/trading/buyCaption", "Buy Contract"},
      {"the auto-trader takes the button", [](Inputs& in) { in.trading.autoTrade = true; },
       "/trading/buyCaption", "Bot Analyzing..."},
      {"and disables it", [](Inputs& in) { in.trading.autoTrade = true; }, "/trading/buyDisabled",
       true},
      {"and locks the trade's controls", [](Inputs& in) { in.trading.autoTrade = true; },
       "/trading/lockedWhileAuto", true},
      {"a trade in flight disables the button", [](Inputs& in) { in.trading.tradeInFlight = true; },
       "/trading/buyDisabled", true},
      {"without locking the controls", [](Inputs& in) { in.trading.tradeInFlight = true; },
       "/trading/lockedWhileAuto", false},
      {"the stake field shows its text, not the value in force",
       [](Inputs& in) {
         in.screen.fields.stake = {"2.", 2};
       },
       "/trading/stake", "2."},
      {"the fields start from the trading defaults", [](Inputs&) {}, "/trading/dailyLossLimit",
       "100"},
      {"the martingale switch follows the risk settings",
       [](Inputs& in) { in.trading.riskConfig.useMartingale = true; }, "/trading/useMartingale",
       true},
      {"no session, no time", [](Inputs&) {}, "/trading/statistics/sessionTime", "0:00:00"},
      {"the session's time since it began",
       [](Inputs& in) { in.sessionStart = kNow - 754s - 500ms; }, "/trading/statistics/sessionTime",
       "0:12:34"},
      {"the statistics' figures",
       [](Inputs& in) { in.statistics = {.contracts = 3, .won = 2, .profitLoss = 1.65}; },
       "/trading/statistics/profitLoss", "+$1.65"},
      {"no fall yet", [](Inputs&) {}, "/trading/statistics/largestDrawdown", "$0.00"},
      {"the deepest fall shown as a loss",
       [](Inputs& in) { in.statistics.largestDrawdown = {.depth = 4.5}; },
       "/trading/statistics/largestDrawdown", "$-4.50"},
      {"the largest win", [](Inputs& in) { in.statistics.largestWin = 3.8; },
       "/trading/statistics/largestWin", "$3.80"},
      {"the largest loss", [](Inputs& in) { in.statistics.largestLoss = -2.5; },
       "/trading/statistics/largestLoss", "$-2.50"},
      {"the deepest ladder step", [](Inputs& in) { in.statistics.deepestLadderStep = 3; },
       "/trading/statistics/deepestLadderStep", "3"},
      {"a rate only once the session has run a minute",
       [](Inputs& in) {
         in.statistics.contracts = 3;
         in.sessionStart = kNow - 59s;
       },
       "/trading/statistics/contractsPerHour", "\u2014"},
      {"contracts per hour over the session",
       [](Inputs& in) {
         in.statistics.contracts = 3;
         in.sessionStart = kNow - 90min;
       },
       "/trading/statistics/contractsPerHour", "2.0"},
      {"no curve before a contract", [](Inputs&) {}, "/trading/equity",
       Json({{"points", Json::array()}, {"drawdown", nullptr}})},
      // Two contracts settled within one second stay two points in order.
      {"the curve in seconds to the millisecond, and its deepest fall",
       [](Inputs& in) {
         in.statistics.equity = {{kNow + 250ms, 0.95}, {kNow + 750ms, -1.05}, {kNow + 2s, -3}};
         in.statistics.largestDrawdown = {
             .depth = 3.95, .peakAt = kNow + 250ms, .troughAt = kNow + 2s};
       },
       "/trading/equity", Json::parse(R"({"points": [
          [1765800000250, 0.95], [1765800000750, -1.05], [1765800002000, -3]],
         "drawdown": {"from": 1765800000250, "to": 1765800002000, "text": "$-3.95"}})")},
      {"the curve's profit/loss to the cent",
       [](Inputs& in) {
         in.statistics.equity = {{kNow, 0.1 + 0.2}, {kNow + 1s, -1.005}, {kNow + 2s, 2.678}};
       },
       "/trading/equity/points",
       Json::parse("[[1765800000000, 0.3], [1765800001000, -1], "
                   "[1765800002000, 2.68]]")},
      {"a fall from the start has no peak point",
       [](Inputs& in) { in.statistics.largestDrawdown = {.depth = 1, .troughAt = kNow}; },
       "/trading/equity/drawdown",
       Json({{"from", nullptr}, {"to", 1765800000000}, {"text", "$-1.00"}})},
      {"a journal that is gone", [](Inputs& in) { in.journalAvailable = false; },
       "/trading/statistics/journalAvailable", false},
  };
  for (const auto& c : cases) {
    Inputs in;
    c.change(in);
    EXPECT_EQ(modelOf(in).at(Json::json_pointer(c.pointer)), c.expected) << c.what;
  }
}

// The "Replay" view and the odds line of the real account's question, from the replay's panel.
struct ReplayInputs {
  trading::TradingState trading;
  ReplayPanel panel;
  bool asking = false;  // the real account's question is open
};

Json replayModelOf(const ReplayInputs& in) {
  const ScreenState screen;
  const journal::Statistics statistics;
  std::optional<std::string> question;
  if (in.asking) question = "Survives 4 losses in a row.";
  return viewModelOf(screen,
                     DeskView{.trading = in.trading,
                              .connected = true,
                              .statistics = statistics,
                              .realAccountQuestion = question,
                              .replay = &in.panel},
                     kNow);
}

replay::OddsResult oddsOf(std::vector<std::pair<std::string, double>> halts) {
  return {.sessions = 2000,
          .halts = std::move(halts),
          .medianProfit = 1.5,
          .expectedLossPerContract = 0.0125};
}

TEST(ViewModel, DrawsTheReplayView) {
  const journal::RecordedDay older{"R_100", 1798675200, 43200, 0};
  const journal::RecordedDay newer{"R_100", 1798761600, 1, 2};
  const journal::RecordedDay other{"R_50", 1798761600, 100, 1};
  const struct {
    const char* what;
    std::function<void(ReplayInputs&)> change;
    const char* pointer;
    Json expected;
  } cases[] = {
      {"the desk's symbol until another is chosen", [](ReplayInputs&) {}, "/replay/symbol",
       "R_100"},
      {"the symbol chosen", [](ReplayInputs& in) { in.panel.symbol = "R_50"; }, "/replay/symbol",
       "R_50"},
      {"the symbol's recorded days with their ticks and gaps, then the broker's",
       [&](ReplayInputs& in) {
         in.panel.days = {newer, other, older};
       },
       "/replay/periods", Json::parse(R"j([
         {"value": "day:1798761600", "label": "2027-01-01 \u00b7 1 tick \u00b7 2 gaps"},
         {"value": "day:1798675200", "label": "2026-12-31 \u00b7 43200 ticks \u00b7 no gaps"},
         {"value": "broker", "label": "Fetch from broker (the last 5000 ticks)"}])j")},
      {"the days in the zone they were read in",
       [&](ReplayInputs& in) {
         in.panel.days = {{"R_100", 1798761600 - 3600, 5, 1}};
         in.panel.utcOffsetSeconds = 3600;
       },
       "/replay/periods/0/label", "2027-01-01 \u00b7 5 ticks \u00b7 1 gap"},
      {"the newest recorded day at first",
       [&](ReplayInputs& in) {
         in.panel.days = {newer, older};
       },
       "/replay/period", "day:1798761600"},
      {"the broker's ticks when none is recorded", [](ReplayInputs&) {}, "/replay/period",
       "broker"},
      {"the period chosen",
       [&](ReplayInputs& in) {
         in.panel.days = {newer, older};
         in.panel.period = "day:1798675200";
       },
       "/replay/period", "day:1798675200"},
      {"no run, no progress", [](ReplayInputs&) {}, "/replay/running", "none"},
      {"a run under way", [](ReplayInputs& in) { in.panel.running = ReplayPanel::Run::Odds; },
       "/replay/running", "odds"},
      {"its progress in whole percents, never rounded up",
       [](ReplayInputs& in) { in.panel.progress = 0.999; }, "/replay/progressText", "99 %"},
      {"no result before a replay", [](ReplayInputs&) {}, "/replay/result", nullptr},
      {"no odds before a simulation", [](ReplayInputs&) {}, "/replay/odds/result", nullptr},
      {"a replay's halts and pauses in the days' zone",
       [](ReplayInputs& in) {
         in.panel.utcOffsetSeconds = -3600;
         in.panel.replay = ReplayPanel::Replayed{.symbol = "R_100", .title = "R_100", .stake = 1};
         in.panel.replay->result.events = {
             {replay::RunEvent::Kind::Halt, kNow, "Trading halted: daily loss limit"},
             {replay::RunEvent::Kind::TakeProfit, kNow + 61s, "Take-profit reached"}};
       },
       "/replay/result/events", Json::parse(R"j([
         {"kind": "Halt", "time": "2025-12-15 11:00:00", "text": "Trading halted: daily loss limit"},
         {"kind": "Take-profit", "time": "2025-12-15 11:01:01", "text": "Take-profit reached"}])j")},
      {"no odds line without the question",
       [](ReplayInputs& in) { in.panel.questionOddsAsked = true; }, "/realAccountQuestion",
       nullptr},
      {"the question's odds while they are estimated", [](ReplayInputs& in) { in.asking = true; },
       "/realAccountQuestion/odds", "Estimating the odds\u2026"},
      {"the odds of every halt together, the likeliest named",
       [](ReplayInputs& in) {
         in.asking = true;
         in.panel.questionOdds = {oddsOf({{"Max stake", 0.2}, {"Circuit breaker", 0.0501}}), 60, 1};
       },
       "/realAccountQuestion/odds",
       "Risk of ruin (1 h, a quick 2000 sessions): 25.0 % halt (mostly: Max stake) \u00b7 median "
       "+$1.50 \u00b7 expected loss 1.2 % a contract"},
      {"no halt in any session, and a length in minutes",
       [](ReplayInputs& in) {
         in.asking = true;
         in.panel.questionOdds = {oddsOf({}), 90, 1};
       },
       "/realAccountQuestion/odds",
       "Risk of ruin (90 min, a quick 2000 sessions): 0.0 % halt \u00b7 median +$1.50 \u00b7 "
       "expected loss 1.2 % a contract"},
  };
  for (const auto& c : cases) {
    ReplayInputs in;
    c.change(in);
    EXPECT_EQ(replayModelOf(in).at(Json::json_pointer(c.pointer)), c.expected) << c.what;
  }
  EXPECT_FALSE(modelOf(Inputs{}).contains(Json::json_pointer("/replay/periods")))
      << "no panel, no view";
}

TEST(ViewModel, ListsTheRecentTradesNewestFirst) {
  Inputs in;
  in.trading.recentTrades.add(
      {.id = 1, .type = "CALL", .stake = 1, .profit = 0.95, .status = "won", .time = "14:03:27"});
  in.trading.recentTrades.add({.id = 2,
                               .type = "DIGITMATCH",
                               .digit = 3,
                               .stake = 2,
                               .profit = -2,
                               .status = "lost",
                               .time = "14:03:40"});
  EXPECT_EQ(modelOf(in)["trading"]["trades"], Json::parse(R"([
    {"type":"MATCH [3]","stake":"$2","profit":"-2","won":false,"time":"14:03:40"},
    {"type":"RISE","stake":"$1","profit":"+0.95","won":true,"time":"14:03:27"}])"));
}

TEST(ViewModel, IsWrittenAsAsciiJsonWithBrokenUtf8Replaced) {
  const struct {
    const char* what;
    std::string text;
    std::string written;
  } cases[] = {
      {"plain text is kept", "Failed: AUTH_FAILED", R"("Failed: AUTH_FAILED")"},
      {"non-ASCII text is escaped", "Caf\xC3\xA9 \xE2\x82\xAC", R"("Caf\u00e9 \u20ac")"},
      {"a lone 0xFF byte", "a\xFFz", R"("a\ufffdz")"},
      {"a truncated sequence", "a\xE2\x82z", R"("a\ufffdz")"},
      {"a truncated sequence at the end", "a\xE2\x82", R"("a\ufffd")"},
      {"an overlong encoding of '/'", "a\xC0\xAFz", R"("a\ufffd\ufffdz")"},
      {"a broken answer body", "Failed: \xFF\xFE{", R"("Failed: \ufffd\ufffd{")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto text = viewModelText({{"statusText", c.text}, {"n", 1.5}});
    EXPECT_EQ(text, R"({"statusText":)" + c.written + R"(,"n":1.5})");
    EXPECT_TRUE(Json::accept(text));
  }
}

}  // namespace
}  // namespace nalvor::ui
