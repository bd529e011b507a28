#pragma once
#include <vector>

namespace nalvor::trading {

// How the next automatic stake is sized. `RiskSettings` is the Risk Settings' own sizing: the
// base stake, or the martingale progression while "Use Martingale" is ticked. Every other plan
// replaces only the sizing: Max Stake, the losing-streak breaker and the daily loss limit hold for
// all of them, with the same texts.
enum class StakePlanKind {
  RiskSettings,
  DAlembert,
  OscarsGrind,
  ReverseMartingale,
  OneThreeTwoSix,
  CustomLadder,
  MartingaleAfterLosses,
};

// The settings of the "Money Management" card, kept between runs. Every rule is off until the
// trader switches it on: with these defaults the terminal trades as the Risk Settings alone say.
// Times of day are minutes after local midnight (0 to 1439).
struct MoneySettings {
  StakePlanKind plan = StakePlanKind::RiskSettings;
  int reverseMartingaleWins = 3;  // wins in a row multiplied, then back to the base stake
  std::vector<double> ladder;     // the Custom Ladder's stakes, step by step
  bool ladderRestarts = false;    // at the ladder's end: back to its first step, or halt
  int martingaleAfterLosses = 3;  // flat until this many losses in a row, then martingale

  bool takeProfitOn = false;
  double takeProfit = 10;
  bool profitLockOn = false;
  double lockProfitAfter = 10;  // the peak profit above which the floor starts
  double giveBackAtMost = 5;    // how far below its peak the profit may fall

  bool pauseAfterLossesOn = false;
  int pauseAfterLosses = 3;  // losses in a row
  bool pauseAfterAmountOn = false;
  double pauseAfterAmount = 20;  // stakes lost...
  int pauseWindowMinutes = 30;   // ...within this many minutes
  int pauseMinutes = 5;          // how long either pause lasts
  bool resumeAtBaseStake = false;

  bool tradingDayOn = false;
  int tradingDayStartsAt = 0;
  bool maxTradesPerDayOn = false;
  int maxTradesPerDay = 50;
  bool tradingHoursOn = false;
  int tradeFrom = 9 * 60;
  int tradeUntil = 17 * 60;

  friend bool operator==(const MoneySettings&, const MoneySettings&) = default;
};

}  // namespace nalvor::trading
