#pragma once
#include <map>
#include <string>

#include "trading/market.h"
#include "trading/money_settings.h"
#include "trading/risk_manager.h"
#include "trading/symbol_catalog.h"
#include "trading/trade_record.h"

namespace nalvor::trading {

// The terminal screen's state that trading reads and writes, with the values a new screen starts
// from. The trading desk is its one writer.
struct TradingState {
  std::string symbol = "R_100";
  // The symbols to choose from: the five until the broker's list has been read.
  SymbolCatalog symbols;
  std::string contractType = "CALL";
  int digit = 5;
  double stake = RiskConfig{}.baseStake;  // the typed stake is the risk settings' base stake
  int duration = kContractTicks;          // in ticks; no control changes it
  bool autoTrade = false;
  bool tradeInFlight = false;
  RiskConfig riskConfig;
  MoneySettings money;  // the "Money Management" card; every rule off by default
  RecentTrades recentTrades;
  // What a win paid on top of the stake at the last quote of each contract type (0.95: $1.95 back
  // for $1), for the ladder preview; a type not quoted yet is missing.
  std::map<std::string, double> payoutRatios;
};

}  // namespace nalvor::trading
