#include "ui/formatting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/numbers.h"
#include "platform/system.h"
#include "trading/market.h"
#include "trading/time_of_day.h"
#include "ui/time_field.h"

namespace nalvor::ui {
namespace {

// The magnitude with two decimals, rounded half away from zero on its exact binary value (a double
// has at most 1074 fractional digits, so this precision prints it exactly).
std::string twoDecimals(double magnitude) {
  char buffer[1500];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::fixed, 1100);
  if (ec != std::errc{}) return "0.00";
  std::string exact(buffer, end);
  auto point = exact.find('.');
  std::string kept = exact.substr(0, point + 3);
  bool up = exact[point + 3] >= '5';
  if (up) {
    for (std::size_t i = kept.size(); i-- > 0;) {
      if (kept[i] == '.') continue;
      if (kept[i] != '9') {
        ++kept[i];
        up = false;
        break;
      }
      kept[i] = '0';
    }
    if (up) kept.insert(kept.begin(), '1');
  }
  return kept;
}

// The shortest text that reads back as the amount, in plain decimal notation: money is never shown
// in exponent form nor rounded, however small or large.
std::string plainAmount(double amount) {
  if (amount == 0) return "0";  // also for -0
  char buffer[400];             // the smallest double, 5e-324, has 324 digits after the point
  auto written = std::to_chars(buffer, buffer + sizeof buffer, amount, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

// Stands for an amount there is none of, as the win rate does before any contract ran.
constexpr const char* kNone = "\u2014";

}  // namespace

std::string balanceText(double balance, const std::string& currency) {
  std::string amount =
      std::isfinite(balance) ? twoDecimals(std::fabs(balance)) : shortestNumber(balance);
  return "$" + std::string(balance < 0 ? "-" : "") + amount + " " + currency;
}

std::string moneyText(double amount) {
  std::string magnitude =
      std::isfinite(amount) ? twoDecimals(std::fabs(amount)) : shortestNumber(amount);
  bool negative = amount < 0 && magnitude != "0.00";
  return "$" + std::string(negative ? "-" : "") + magnitude;
}

SignedMoney profitLossText(double amount) {
  std::string text = moneyText(amount);
  if (text == "$0.00") return {text, std::nullopt};
  if (amount > 0) return {"+" + text, true};
  return {text, false};
}

std::string winRateText(int won, int contracts) {
  if (contracts <= 0) return kNone;
  char text[16];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * won / contracts);
  return text;
}

std::string contractsPerHourText(int contracts, std::chrono::seconds elapsed) {
  if (elapsed < std::chrono::minutes(1)) return kNone;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", contracts * 3600.0 / elapsed.count());
  return text;
}

std::string elapsedText(std::chrono::seconds span) {
  auto total = std::max<long long>(span.count(), 0);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

std::string typeLabel(const std::string& contractType) {
  const trading::ContractKind* kind = trading::findContractKind(contractType);
  return kind != nullptr ? std::string(kind->tradeLabel) : contractType;
}

TradeRow tradeRow(const trading::TradeRecord& record) {
  TradeRow row;
  row.type = typeLabel(record.type);
  if (record.digit) row.type += " [" + std::to_string(*record.digit) + "]";
  row.stake = std::isfinite(record.stake) ? "$" + plainAmount(record.stake) : kNone;
  // A settlement that carried no readable profit has none to show.
  row.profit = std::isfinite(record.profit)
                   ? (record.profit > 0 ? "+" : "") + plainAmount(record.profit)
                   : kNone;
  row.won = record.status == "won";
  row.time = record.time;
  return row;
}

namespace {

std::tm localDate(platform::WallTime when) {
  return platform::localParts(std::chrono::system_clock::to_time_t(when));
}

}  // namespace

std::string sessionPeriodText(platform::WallTime start, platform::WallTime now) {
  const std::tm began = localDate(start);
  const std::tm today = localDate(now);
  std::string text = "Since ";
  if (began.tm_year != today.tm_year || began.tm_yday != today.tm_yday) {
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d ", &began);
    text += date;
  }
  return text + trading::localTimeOfDay(start);
}

std::string tradingDayPeriodText(int startsAt) { return "Today since " + timeOfDayText(startsAt); }

}  // namespace nalvor::ui
