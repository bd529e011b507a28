#pragma once
#include <string>

#include "trading/trade_record.h"

namespace nalvor::ui {

// "$" + the amount with exactly two decimals, rounded half away from zero on the number's exact
// value, no grouping, the minus sign after the "$" + " " + the currency code.
std::string balanceText(double balance, const std::string& currency);

// "RISE", "FALL", "MATCH", "DIFFER", or the code itself.
std::string typeLabel(const std::string& contractType);

struct TradeRow {
  std::string type;    // label, and " [d]" for a digit trade
  std::string stake;   // "$" + the shortest form
  std::string profit;  // "+" only above 0
  bool won = false;
  std::string time;
};

TradeRow tradeRow(const trading::TradeRecord& record);

}  // namespace nalvor::ui
