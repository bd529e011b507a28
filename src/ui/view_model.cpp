/*
 * Turns the screen's state and the desk's view into the one JSON model the page draws.
 * `viewModelOf` puts the model together, and the helpers before it each build a branch or a piece
 * of text from what they are passed, keeping no state between calls. Most figures leave as
 * finished text, while chart points and ticks stay numbers. Null stands for a part that has
 * nothing to show, such as a balance not yet known or a replay not yet run. The token is left out
 * of the model; `addToken` writes it into a finished one.
 */
#include "ui/view_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "nalvor/build_config.h"
#include "platform/numbers.h"
#include "platform/system.h"
#include "ui/alert_card.h"
#include "ui/formatting.h"
#include "ui/money_view_model.h"

namespace nalvor::ui {
namespace {

// The rows keep the order of `recentTrades`; with no trades the page gets an empty array, not
// null.
Json tradesModel(const trading::RecentTrades& recentTrades) {
  Json trades = Json::array();
  for (const auto& record : recentTrades) {
    auto row = tradeRow(record);
    trades.push_back({{"type", row.type},
                      {"stake", row.stake},
                      {"profit", row.profit},
                      {"won", row.won},
                      {"time", row.time}});
  }
  return trades;
}

Json periodModel(const DeskView& desk, platform::WallTime now) {
  // With a trading day under way the card counts the day's contracts, as the limits do.
  if (desk.tradingDayStart) return tradingDayPeriodText(*desk.tradingDayStart);
  if (desk.sessionStart) return sessionPeriodText(*desk.sessionStart, now);
  // With neither a trading day nor a session there is no period to name.
  return nullptr;
}

// A period that has not started counts as zero seconds. A second begun but not finished is
// dropped: 59.9 s gives 59.
std::chrono::seconds since(std::optional<platform::WallTime> start, platform::WallTime now) {
  if (!start) return std::chrono::seconds{0};
  return std::chrono::floor<std::chrono::seconds>(now - *start);
}

// The statistics card's figures, counted over `elapsed`; the rate over `counting`.
Json figuresModel(const journal::Statistics& s, std::chrono::seconds elapsed,
                  std::chrono::seconds counting) {
  // Text and sign come from one call, so they cannot disagree. `positive` may be empty, and the
  // page then gets null instead of true or false.
  auto profitLoss = profitLossText(s.profitLoss);
  return {
      {"contracts", std::to_string(s.contracts)},
      {"won", std::to_string(s.won)},
      {"lost", std::to_string(s.lost)},
      {"winRate", winRateText(s.won, s.contracts)},
      {"totalStake", moneyText(s.totalStake)},
      {"totalPayout", moneyText(s.totalPayout)},
      {"profitLoss", profitLoss.text},
      {"profitPositive", profitLoss.positive ? Json(*profitLoss.positive) : Json(nullptr)},
      {"currentLosingStreak", std::to_string(s.currentLosingStreak)},
      {"longestLosingStreak", std::to_string(s.longestLosingStreak)},
      {"largestStake", moneyText(s.largestStake)},
      {"largestDrawdown", moneyText(-s.largestDrawdown.depth)},
      {"largestWin", moneyText(s.largestWin)},
      {"largestLoss", moneyText(s.largestLoss)},
      {"deepestLadderStep", std::to_string(s.deepestLadderStep)},
      {"contractsPerHour", contractsPerHourText(s.contracts, counting)},
      {"sessionTime", elapsedText(elapsed)},
  };
}

// The two periods can differ: with a session of 30 minutes in a trading day that began three hours
// ago, "sessionTime" is made from the 30 minutes and "contractsPerHour" from the three hours.
Json statisticsModel(const DeskView& desk, platform::WallTime now) {
  const auto elapsed = since(desk.sessionStart, now);
  // The rate counts the contracts over the period they were counted in.
  const auto counting = desk.tradingDayBegan ? since(desk.tradingDayBegan, now) : elapsed;
  auto figures = figuresModel(desk.statistics, elapsed, counting);
  // Added here and not in `figuresModel`, because a replay's result is built from the same figures
  // and carries no such entry.
  figures["journalAvailable"] = desk.journalAvailable;
  return figures;
}

// Milliseconds since the epoch: the chart's time axis, which needs every point later than the one
// before, even for two contracts settled within one second.
std::int64_t chartTime(platform::WallTime at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// The curve crosses with every model, so it is written short: a pair of numbers a point, the
// profit/loss to the cent (what the card and the chart's axis show).
Json equityModel(const journal::Statistics& s) {
  Json points = Json::array();
  for (const auto& point : s.equity) {
    // std::round takes halves away from zero, so gains and losses round alike: 0.125 becomes 0.13
    // and -0.125 becomes -0.13.
    points.push_back(Json::array(
        {chartTime(point.settledAt), jsonNumber(std::round(point.profitLoss * 100) / 100)}));
  }
  Json drawdown = nullptr;
  // The trough's time decides whether there is a drawdown to mark. The peak's time may be missing
  // on its own; "from" is then null while "to" and the text are still given.
  if (const auto& fall = s.largestDrawdown; fall.troughAt) {
    drawdown = {{"from", fall.peakAt ? Json(chartTime(*fall.peakAt)) : Json(nullptr)},
                {"to", chartTime(*fall.troughAt)},
                {"text", moneyText(-fall.depth)}};
  }
  return {{"points", std::move(points)}, {"drawdown", std::move(drawdown)}};
}

// The stake plan as the trader chose it; the Risk Settings' own sizing is named by its switch.
std::string stakePlanName(const trading::TradingState& trading) {
  using Kind = trading::StakePlanKind;
  // There is no default case, so a compiler that checks switches over enums can point out a plan
  // added without a name here. The empty name at the end is for a value outside the cases.
  switch (trading.money.plan) {
    case Kind::RiskSettings:
      return trading.riskConfig.useMartingale ? "Martingale" : "Flat";
    case Kind::DAlembert:
      return "D'Alembert";
    case Kind::OscarsGrind:
      return "Oscar's Grind";
    case Kind::ReverseMartingale:
      return "Reverse Martingale";
    case Kind::OneThreeTwoSix:
      return "1-3-2-6";
    case Kind::CustomLadder:
      return "Custom Ladder";
    case Kind::MartingaleAfterLosses:
      return "Martingale After " + std::to_string(trading.money.martingaleAfterLosses) + " Losses";
  }
  return {};
}

Json realAccountQuestionModel(const trading::TradingState& trading, const std::string& summary) {
  const auto& risk = trading.riskConfig;
  // The risk settings' flat stake counts no losses in a row; martingale and every plan do.
  const bool lossesCounted =
      risk.useMartingale || trading.money.plan != trading::StakePlanKind::RiskSettings;
  // The limits are read from `riskConfig`, not from the texts of the input fields, so an entry
  // still being typed does not show up in the question.
  return {
      {"summary", summary},
      {"plan", stakePlanName(trading)},
      {"maxStake", moneyText(risk.maxStake)},
      {"lossCount", lossesCounted ? std::to_string(risk.maxConsecutiveLosses) : "not counted"},
      {"dailyLossLimit", moneyText(risk.dailyLossLimit)},
  };
}

// The symbol choice as the broker groups and names it; the five of the fallback list in one group
// without a name. A symbol that cannot be traded says why and cannot be chosen.
Json symbolGroupsModel(const trading::SymbolCatalog& symbols) {
  Json groups = Json::array();
  for (const auto& group : symbols.groups()) {
    Json options = Json::array();
    for (const auto& symbol : group.symbols) {
      std::string label = symbol.label;
      // A symbol both closed and suspended is labelled as closed. The label is for reading only:
      // whether the option can be chosen follows from `tradable()`.
      if (symbol.closed) {
        label += " (closed)";
      } else if (symbol.suspended) {
        label += " (suspended)";
      }
      options.push_back(
          {{"value", symbol.code}, {"label", std::move(label)}, {"disabled", !symbol.tradable()}});
    }
    groups.push_back({{"label", group.name.empty() ? Json(nullptr) : Json(group.name)},
                      {"options", std::move(options)}});
  }
  return groups;
}

// "12.3 %": a share with one decimal.
std::string percentText(double share) {
  char text[32];
  // The share is a fraction of one: 0.0456 gives "4.6 %". snprintf never writes past the 32 bytes;
  // a longer text would be cut.
  std::snprintf(text, sizeof text, "%.1f %%", share * 100);
  return text;
}

// What the payout gives away on each contract, beside every result: no replay or simulation
// changes it.
std::string expectedLossText(double perUnit, double stake) {
  // `perUnit` is the loss for each unit staked: 0.05 at a stake of 10 reads as 5.0 % and an amount
  // of 0.50.
  return "Expected loss per contract: " + percentText(perUnit) + " of the stake (" +
         moneyText(perUnit * stake) + " at " + moneyText(stake) + "), from the payout";
}

// Dates and times of a replay in the zone its days were read in.
std::string localStamp(platform::WallTime at, std::int64_t utcOffsetSeconds, const char* format) {
  // The offset is added first and the sum is then split as if it were UTC, so the machine's own
  // time zone plays no part. With an offset of 3600, 23:30 UTC prints as 00:30 of the next day.
  const std::time_t local = static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count() + utcOffsetSeconds);
  const std::tm parts = platform::utcParts(local);
  // The longest format passed in this code, date and time to the second, needs 19 characters and
  // the closing null. A format whose result does not fit would leave the buffer's contents
  // undefined, so a longer one needs a larger buffer.
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

std::string countOf(std::int64_t count, const char* one, const char* many) {
  // Zero takes the plural, as in "0 ticks".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

const char* runName(ReplayPanel::Run run) {
  switch (run) {
    case ReplayPanel::Run::None:
      return "none";
    case ReplayPanel::Run::Fetching:
      return "fetching";
    case ReplayPanel::Run::Replay:
      return "replay";
    case ReplayPanel::Run::Odds:
      return "odds";
  }
  return "none";
}

const char* eventName(replay::RunEvent::Kind kind) {
  switch (kind) {
    case replay::RunEvent::Kind::Halt:
      return "Halt";
    case replay::RunEvent::Kind::Pause:
      return "Pause";
    case replay::RunEvent::Kind::TakeProfit:
      return "Take-profit";
  }
  return "";
}

// The periods a replay of `symbol` can read: its recorded days, then the broker's tick history.
Json periodsModel(const ReplayPanel& panel, const std::string& symbol) {
  Json periods = Json::array();
  for (const auto& day : panel.days) {
    // `panel.days` can hold the days of several symbols, so the others are passed over.
    if (day.symbol != symbol) continue;
    const platform::WallTime midnight{std::chrono::seconds(day.startEpoch)};
    // The value carries the day's start in epoch seconds, which does not depend on the zone; only
    // the label is written in the panel's zone.
    periods.push_back({{"value", "day:" + std::to_string(day.startEpoch)},
                       {"label", localStamp(midnight, panel.utcOffsetSeconds, "%Y-%m-%d") +
                                     " \u00b7 " + countOf(day.ticks, "tick", "ticks") + " \u00b7 " +
                                     (day.gaps == 0 ? std::string("no gaps")
                                                    : countOf(day.gaps, "gap", "gaps"))}});
  }
  // Added whatever has been recorded, so the list has at least this one entry.
  periods.push_back({{"value", ReplayPanel::kFromBroker},
                     {"label", "Fetch from broker (the last " +
                                   std::to_string(ReplayPanel::kBrokerTicks) + " ticks)"}});
  return periods;
}

Json replayResultModel(const ReplayPanel& panel) {
  if (!panel.replay) return nullptr;
  const auto& replayed = *panel.replay;
  const auto& result = replayed.result;
  Json events = Json::array();
  for (const auto& event : result.events) {
    events.push_back({{"kind", eventName(event.kind)},
                      {"time", localStamp(event.at, panel.utcOffsetSeconds, "%Y-%m-%d %H:%M:%S")},
                      {"text", event.text}});
  }
  // The replay's span serves both as the elapsed time and as the period of the hourly rate. The
  // stake comes from the stored run, so the expected loss stays that of the run when the desk's
  // stake changes later.
  return {
      {"title", replayed.title},
      {"ticks", countOf(static_cast<std::int64_t>(result.ticks), "tick", "ticks") + " replayed"},
      {"cancelled", result.cancelled},
      {"statistics", figuresModel(result.statistics, replayed.span, replayed.span)},
      {"equity", equityModel(result.statistics)},
      {"events", std::move(events)},
      {"worstLosingRun", moneyText(-result.worstLosingRunAmount)},
      {"expectedLoss", expectedLossText(result.expectedLossPerContract, replayed.stake)},
  };
}

Json oddsResultModel(const std::optional<ReplayPanel::Simulated>& simulated) {
  if (!simulated) return nullptr;
  const auto& result = simulated->result;
  Json halts = Json::array();
  for (const auto& [text, share] : result.halts) {
    halts.push_back({{"text", text}, {"share", percentText(share)}});
  }
  Json histogram = Json::array();
  for (const auto& bin : result.histogram) {
    // Three values a bin, by position: lower bound, upper bound, number of sessions. The page has
    // to read them in this order.
    histogram.push_back(Json::array({jsonNumber(bin.from), jsonNumber(bin.to), bin.sessions}));
  }
  return {
      {"title", countOf(result.sessions, "session", "sessions") + " of up to " +
                    std::to_string(simulated->sessionMinutes) + " min"},
      {"cancelled", result.cancelled},
      {"halts", std::move(halts)},
      {"takeProfit", percentText(result.takeProfit)},
      {"median", profitLossText(result.medianProfit).text},
      {"p5", profitLossText(result.p5Profit).text},
      {"p95", profitLossText(result.p95Profit).text},
      {"histogram", std::move(histogram)},
      {"expectedLoss", expectedLossText(result.expectedLossPerContract, simulated->stake)},
  };
}

Json replayModel(const ReplayPanel& panel, const trading::TradingState& trading) {
  // Until a symbol is chosen for the replay, the panel follows the desk's symbol; the periods and
  // the selected period are both looked up for the same one.
  const std::string& symbol = panel.symbol.empty() ? trading.symbol : panel.symbol;
  // Rounded down, so that a run at 0.999 shows 99 and not a finished 100; progress outside 0 to 1
  // is clamped first.
  const int percent = static_cast<int>(std::floor(std::clamp(panel.progress, 0.0, 1.0) * 100));
  return {
      {"symbol", symbol},
      {"periods", periodsModel(panel, symbol)},
      {"period", panel.periodFor(symbol)},
      {"running", runName(panel.running)},
      {"progress", percent},
      {"progressText", std::to_string(percent) + " %"},
      {"note", panel.note},
      {"result", replayResultModel(panel)},
      {"odds",
       {{"sessions", panel.sessions.text},
        {"minutes", panel.sessionMinutes.text},
        {"seed", panel.seed.text},
        {"result", oddsResultModel(panel.odds)}}},
  };
}

// The question's one line of odds: "Estimating the odds…" until the quick simulation is in.
std::string questionOddsLine(const ReplayPanel& panel) {
  if (!panel.questionOdds) return "Estimating the odds\u2026";
  const auto& simulated = *panel.questionOdds;
  const auto& result = simulated.result;
  double halted = 0;
  // The shares of all halt reasons are added up: 0.12 and 0.05 read as "17.0 % halt".
  for (const auto& [text, share] : result.halts) halted += share;
  const int minutes = simulated.sessionMinutes;
  // Whole hours are written as hours, other lengths as minutes: 120 gives "2 h", 90 gives "90
  // min".
  const std::string length =
      minutes % 60 == 0 ? std::to_string(minutes / 60) + " h" : std::to_string(minutes) + " min";
  std::string line = "Risk of ruin (" + length + ", a quick " + std::to_string(result.sessions) +
                     " sessions): " + percentText(halted) + " halt";
  // The first reason is named as the main one, so this relies on `halts` being ordered with the
  // largest share first.
  if (!result.halts.empty()) line += " (mostly: " + result.halts.front().first + ")";
  return line + " \u00b7 median " + profitLossText(result.medianProfit).text +
         " \u00b7 expected loss " + percentText(result.expectedLossPerContract) + " a contract";
}

}  // namespace

Json viewModelOf(const ScreenState& screen, const DeskView& desk, platform::WallTime now) {
  const auto& trading = desk.trading;
  const auto& account = screen.account;
  const auto& fields = screen.fields;
  Json model;
  model["practice"] = screen.practice;
  model["brand"] = build::kBrand;
  model["balanceText"] =
      account.balance ? Json(balanceText(*account.balance, account.currency)) : Json(nullptr);
  model["statusText"] = screen.status.text();
  // While connected, an account type other than "real" gets the DEMO badge; without a connection
  // there is no badge.
  model["accountBadge"] =
      desk.connected ? Json(desk.accountType == "real" ? "REAL" : "DEMO") : Json(nullptr);
  model["realAccountQuestion"] = desk.realAccountQuestion
                                     ? realAccountQuestionModel(trading, *desk.realAccountQuestion)
                                     : Json(nullptr);
  // The odds are written only under a question that is there: assigning a key to the null value
  // would turn it into an object, and the page would see a question that was not asked.
  if (desk.realAccountQuestion && desk.replay) {
    model["realAccountQuestion"]["odds"] = questionOddsLine(*desk.replay);
  }
  model["layout"] = desk.connected ? "trading" : "connect";
  model["alerts"] = alertsModel(screen.alerts);
  // Set apart from the panel's entries, so the retention reaches the page even when the desk view
  // has no replay panel.
  model["replay"]["tickRetentionDays"] = screen.tickRetentionDays;
  // Only the token's revision is given here, not the token.
  model["connect"] = {{"appId", screen.connection.appIdText},
                      {"tokenRevision", screen.connection.tokenRevision},
                      {"accountType", screen.connection.accountType}};

  Json ticks = Json::array();
  for (double quote : account.ticks) ticks.push_back(jsonNumber(quote));
  // Stake, multiplier and limits go out as the fields' texts, so the page shows what was typed;
  // the choices and switches come from the desk's trading state. Buying by hand is disabled both
  // while automatic trading is on and while a trade is in flight.
  model["trading"] = {
      {"symbol", trading.symbol},
      {"symbolGroups", symbolGroupsModel(trading.symbols)},
      {"chartTitle", trading.symbol + " Live Tick Chart"},
      {"ticks", std::move(ticks)},
      {"contractType", trading.contractType},
      {"digit", trading.digit},
      {"digitVisible", trading::isDigitTrade(trading.contractType)},
      {"stake", fields.stake.text},
      {"autoTrade", trading.autoTrade},
      {"lockedWhileAuto", trading.autoTrade},
      {"buyCaption", trading.autoTrade ? "Bot Analyzing..." : "Buy Contract"},
      {"buyDisabled", trading.autoTrade || trading.tradeInFlight},
      {"useMartingale", trading.riskConfig.useMartingale},
      {"multiplier", fields.multiplier.text},
      {"lossCount", fields.lossCount.text},
      {"maxStake", fields.maxStake.text},
      {"dailyLossLimit", fields.dailyLossLimit.text},
      {"trades", tradesModel(trading.recentTrades)},
      {"statistics", statisticsModel(desk, now)},
      {"statisticsPeriod", periodModel(desk, now)},
      {"equity", equityModel(desk.statistics)},
      {"money", moneyModel(screen.money, trading, desk.losingRun)},
      {"digits", digitsModel(screen.digits, trading.symbol)},
  };
  // Merged, not assigned: an assignment would drop the "tickRetentionDays" entry set above.
  if (desk.replay) model["replay"].update(replayModel(*desk.replay, trading));
  return model;
}

void addToken(Json& model, const ConnectionPanel& connection) {
  // Call this on a model from `viewModelOf`: the token joins the "connect" entries already there.
  model["connect"]["token"] = connection.tokenText;
}

}  // namespace nalvor::ui
