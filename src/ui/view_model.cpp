#include "ui/view_model.h"

#include <cmath>
#include <cstdint>

#include "nalvor/build_config.h"
#include "platform/numbers.h"
#include "ui/alert_card.h"
#include "ui/formatting.h"
#include "ui/money_view_model.h"

namespace nalvor::ui {
namespace {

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
  return nullptr;
}

std::chrono::seconds since(std::optional<platform::WallTime> start, platform::WallTime now) {
  if (!start) return std::chrono::seconds{0};
  return std::chrono::floor<std::chrono::seconds>(now - *start);
}

Json statisticsModel(const DeskView& desk, platform::WallTime now) {
  const auto& s = desk.statistics;
  auto profitLoss = profitLossText(s.profitLoss);
  const auto elapsed = since(desk.sessionStart, now);
  // The rate counts the contracts over the period they were counted in.
  const auto counting = desk.tradingDayBegan ? since(desk.tradingDayBegan, now) : elapsed;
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
      {"journalAvailable", desk.journalAvailable},
  };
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
    points.push_back(Json::array(
        {chartTime(point.settledAt), jsonNumber(std::round(point.profitLoss * 100) / 100)}));
  }
  Json drawdown = nullptr;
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
  model["accountBadge"] =
      desk.connected ? Json(desk.accountType == "real" ? "REAL" : "DEMO") : Json(nullptr);
  model["realAccountQuestion"] = desk.realAccountQuestion
                                     ? realAccountQuestionModel(trading, *desk.realAccountQuestion)
                                     : Json(nullptr);
  model["layout"] = desk.connected ? "trading" : "connect";
  model["alerts"] = alertsModel(screen.alerts);
  model["replay"]["tickRetentionDays"] = screen.tickRetentionDays;
  model["connect"] = {{"appId", screen.connection.appIdText},
                      {"tokenRevision", screen.connection.tokenRevision},
                      {"accountType", screen.connection.accountType}};

  Json ticks = Json::array();
  for (double quote : account.ticks) ticks.push_back(jsonNumber(quote));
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
  return model;
}

void addToken(Json& model, const ConnectionPanel& connection) {
  model["connect"]["token"] = connection.tokenText;
}

}  // namespace nalvor::ui
