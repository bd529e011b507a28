#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/statistics.h"
#include "journal/tick_store.h"
#include "platform/clock.h"
#include "trading/money_settings.h"
#include "trading/risk_manager.h"
#include "trading/trading_day.h"

namespace nalvor::replay {

// The settings a replay or a simulation trades with: the desk's, as they stood when it started.
struct TradingSettings {
  std::string symbol = "R_100";
  std::string contractType = "CALL";
  int digit = 5;
  double stake = 1;
  trading::RiskConfig risk;
  trading::MoneySettings money;
};

// Shared between the thread that runs a replay or a simulation and the core's loop that asked for
// it: how far it has come, and whether the trader cancelled it.
struct RunControl {
  std::atomic<double> progress{0};  // 0 to 1
  std::atomic<bool> cancelled{false};
};

// A halt, a pause or the take-profit met on the way, with the status text the terminal showed.
struct RunEvent {
  enum class Kind { Halt, Pause, TakeProfit };
  Kind kind = Kind::Halt;
  platform::WallTime at;
  std::string text;

  friend bool operator==(const RunEvent&, const RunEvent&) = default;
};

// The house's share implied by a payout: what a contract of this type loses on average per unit
// staked (0.0125 for a 1.25 % edge), from the chance it wins and what a win pays on top of the
// stake (0.95: $1.95 back for $1).
double expectedLossPerUnit(double winProbability, double payoutRatio);

// The chance that one contract of these settings wins under the simulator's market model, and the
// payout ratio the broker quotes for it.
struct ContractOdds {
  double winProbability = 0;
  double payoutRatio = 0;

  friend bool operator==(const ContractOdds&, const ContractOdds&) = default;
};
ContractOdds contractOdds(const TradingSettings& settings);

struct ReplayResult {
  journal::Statistics statistics;
  std::vector<journal::Entry> contracts;  // what the CSV export of the replay writes
  std::vector<RunEvent> events;
  double worstLosingRunAmount = 0;  // what the longest losing run cost, as a positive amount
  ContractOdds odds;
  double expectedLossPerContract = 0;  // per unit staked, from the payout
  std::size_t ticks = 0;               // ticks replayed
  bool cancelled = false;
};

// Runs the settings' automatic trading over the ticks, oldest first, in virtual time, through the
// terminal's own auto-trader, trade executor, risk manager and settlement, against the simulator's
// contract rules; blocks until done or cancelled. Call it on a thread of its own: it shares nothing
// with the terminal's loop but `control`.
//
// The symbol traded is the recording's (that of its first tick; ticks of another symbol, and any
// not later than the one before, are left out). AUTO-TRADE is on from a second before the first
// tick. A step between two ticks longer than three of the symbol's tick intervals is a gap: time
// runs through it as recorded (the period, pauses, trading hours and day), but the market has no
// ticks there, so a contract bought before it enters or ends only on the ticks after it, and the
// auto-trader's tries in it are refused as unpriced ("Trade failed: ...", nothing bought, no
// halt). The run ends at the last tick, or sooner once a halt has stopped automatic trading and
// no contract is left open; contracts still open at the end are listed unsettled and not counted.
// Throws nalvor::Error should the replay's own broker fail to connect.
ReplayResult replayTicks(const TradingSettings& settings,
                         const std::vector<journal::RecordedTick>& ticks, RunControl& control);

// Writes a replay's contracts as CSV into `folder` under a name of its own
// ("nalvor-replay-<symbol>-<UTC time>.csv"), never the journal's; returns the file's path.
// Throws nalvor::Error when it cannot be written.
std::filesystem::path exportCsv(const ReplayResult& result, const std::filesystem::path& folder,
                                platform::WallTime now);

struct OddsOptions {
  int sessions = 10000;
  int sessionMinutes = 60;
  std::uint64_t seed = 1;
  int threads = 2;  // the result does not depend on it
  // When each session switches automatic trading on, and the local time zone: the trading hours
  // and the trading day are read from them, as the terminal reads them.
  platform::WallTime start{std::chrono::seconds(1767268800)};
  trading::LocalZone zone = trading::systemZone();
};

struct HistogramBin {
  double from = 0;
  double to = 0;
  int sessions = 0;

  friend bool operator==(const HistogramBin&, const HistogramBin&) = default;
};

struct OddsResult {
  int sessions = 0;  // simulated to their end (fewer when cancelled)
  // The share of sessions that ended in each halt, by the halt's text, most likely first.
  std::vector<std::pair<std::string, double>> halts;
  double takeProfit = 0;  // the share that reached the take-profit
  double medianProfit = 0;
  double p5Profit = 0;
  double p95Profit = 0;
  double meanProfit = 0;
  double meanContracts = 0;  // contracts settled per session
  std::vector<HistogramBin> histogram;
  ContractOdds odds;
  double expectedLossPerContract = 0;
  bool cancelled = false;

  friend bool operator==(const OddsResult&, const OddsResult&) = default;
};

// Simulates many sessions of the settings against the simulator's market model of the symbol;
// deterministic for a seed, whatever the number of threads. Blocks until done or cancelled.
OddsResult simulateSessions(const TradingSettings& settings, const OddsOptions& options,
                            RunControl& control);

}  // namespace nalvor::replay
