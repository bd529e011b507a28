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
