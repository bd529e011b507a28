#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "trading/trade_record.h"

namespace nalvor::ui {

// "$" + the amount with exactly two decimals, rounded half away from zero on the number's exact
// value, no grouping, the minus sign after the "$" + " " + the currency code.
std::string balanceText(double balance, const std::string& currency);

// "$" + the amount with two decimals, as the balance writes it, without the currency: "$12.00",
// "$-1.65".
std::string moneyText(double amount);

// A profit or loss in money: "+$1.65", "$-1.65", "$0.00"; and whether it is above zero (true),
// below (false) or nothing once rounded to cents (none).
struct SignedMoney {
  std::string text;
  std::optional<bool> positive;
};
SignedMoney profitLossText(double amount);

// The share of won contracts with one decimal ("58.3%"); "—" when none ran.
std::string winRateText(int won, int contracts);

// Contracts per hour over `elapsed`, with one decimal ("12.5"); "—" before a minute has passed,
// when a rate would say more about the first seconds than about the run.
std::string contractsPerHourText(int contracts, std::chrono::seconds elapsed);

// A span as hours, minutes and seconds: "0:12:34", "27:03:09". Negative spans count as none.
std::string elapsedText(std::chrono::seconds span);

// Which contracts the statistics count. The session's: "Since 14:03:27", with the local date
// before the time when the session began on an earlier day ("Since 2026-12-14 14:03:27"). The
// trading day's, which the card and the risk limits then count: "Today since 06:30".
std::string sessionPeriodText(platform::WallTime start, platform::WallTime now);
std::string tradingDayPeriodText(int startsAt);

// "RISE", "FALL", "MATCH", "DIFFER", or the code itself.
std::string typeLabel(const std::string& contractType);

struct TradeRow {
  std::string type;   // label, and " [d]" for a digit trade
  std::string stake;  // "$" + the shortest plain decimal form, no exponent; "—" when not a number
  std::string profit;  // the same form, "+" only above 0; "—" when the settlement had none
  bool won = false;
  std::string time;
};

TradeRow tradeRow(const trading::TradeRecord& record);

}  // namespace nalvor::ui
