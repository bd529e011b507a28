#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "trading/money_settings.h"
#include "trading/trading_day.h"

namespace nalvor::trading {

// A contract as the protections hear of it once it has settled, manual or automatic.
struct SettledContract {
  bool won = false;
  double stake = 0;
  double profit = 0;  // what it made (negative: lost)
  platform::TimePoint at;
};

// The run: the contracts settled since the program started, or since the trading day began when
// there is one. Wins count here, unlike in the daily loss total.
struct RunFigures {
  double profit = 0;
  int contracts = 0;
};

// Why automatic trading buys nothing now. A halt switches it off; a pause and a wait outside the
// trading hours only hold it back, and it goes on by itself once they are over.
struct Verdict {
  enum class Kind { Halt, Pause, Wait };
  Kind kind;
  std::string text;  // for a pause, with the time left as it stands at the moment asked
};

// The moment a rule is asked at: the clock's time for pauses, the local time of day for hours.
struct Moment {
  platform::TimePoint now;
  int localMinute = 0;
};

// One rule of the "Money Management" card that stops or holds back automatic trading. Each owns
// its state and says in a trader's words why it stops trading.
class Protection {
 public:
  virtual ~Protection() = default;
  // A contract has settled; `run` counts it already.
  virtual void settled(const SettledContract&, const RunFigures&) {}
  // A contract of the run read back from the journal at a start; `run` counts it already. No
  // pause begins for a contract read back.
  virtual void restored(const RunFigures&) {}
  // Why automatic trading must not buy at `moment`; none: as far as this rule goes, it may.
  virtual std::optional<Verdict> judge(const RunFigures& run, const Moment& moment) const = 0;
  // A new run begins (a new trading day): nothing of the last one counts.
  virtual void restart() {}
  // Automatic trading was switched off: a pause under way is over.
  virtual void endPause() {}
};

// "Take Profit ($)": halts once the run's profit reaches the target.
class TakeProfit final : public Protection {
 public:
  static constexpr const char* kReached = "Take profit reached. Trading halted.";

  explicit TakeProfit(double target) : target_(target) {}
  std::optional<Verdict> judge(const RunFigures& run, const Moment&) const override;

 private:
  double target_;
};

// "Lock Profit After ($)" and "Give Back At Most ($)": once the run's profit has peaked above the
// first, halts when it falls more than the second below its peak. The peak, and with it the
// floor, only rises.
class ProfitLock final : public Protection {
 public:
  ProfitLock(double lockAfter, double giveBack) : lockAfter_(lockAfter), giveBack_(giveBack) {}
  void settled(const SettledContract&, const RunFigures& run) override { follow(run); }
  void restored(const RunFigures& run) override { follow(run); }
  std::optional<Verdict> judge(const RunFigures& run, const Moment&) const override;
  void restart() override { peak_.reset(); }

 private:
  void follow(const RunFigures& run);

  double lockAfter_;
  double giveBack_;
  std::optional<double> peak_;
};

// A pause of fixed length with its countdown.
class Pause {
 public:
  explicit Pause(int minutes) : length_(std::chrono::minutes(minutes)) {}
  void begin(platform::TimePoint now) { until_ = now + length_; }
  void end() { until_.reset(); }
  bool running(platform::TimePoint now) const { return until_ && now < *until_; }
  // "4:59": whole minutes and seconds left, counting a started second as whole.
  std::string timeLeft(platform::TimePoint now) const;

 private:
  platform::Millis length_;
  std::optional<platform::TimePoint> until_;
};

// "Pause after N losses in a row": N losses in a row pause automatic trading; the count starts
// again after each pause.
class LossStreakPause final : public Protection {
 public:
  LossStreakPause(int losses, int minutes) : losses_(losses), pause_(minutes) {}
  void settled(const SettledContract& contract, const RunFigures&) override;
  std::optional<Verdict> judge(const RunFigures&, const Moment& moment) const override;
  void restart() override;
  void endPause() override { pause_.end(); }

 private:
  int losses_;
  int streak_ = 0;
  Pause pause_;
};

// "Pause after $X lost within M minutes": the stakes lost within the last M minutes reaching X
// pause automatic trading; the losses that did it count no more after the pause.
class LossAmountPause final : public Protection {
 public:
  LossAmountPause(double amount, int windowMinutes, int minutes)
      : amount_(amount), window_(std::chrono::minutes(windowMinutes)), pause_(minutes) {}
  void settled(const SettledContract& contract, const RunFigures&) override;
  std::optional<Verdict> judge(const RunFigures&, const Moment& moment) const override;
  void restart() override;
  void endPause() override { pause_.end(); }

 private:
  struct Loss {
    platform::TimePoint at;
    double stake;
  };
  double amount_;
  platform::Millis window_;
  std::deque<Loss> losses_;
  Pause pause_;
};

// "Max Trades Per Day": halts once the run holds that many contracts.
class MaxTradesPerDay final : public Protection {
 public:
  explicit MaxTradesPerDay(int most) : most_(most) {}
  std::optional<Verdict> judge(const RunFigures& run, const Moment&) const override;

 private:
  int most_;
};

// "Trade Only Between": outside the two local times of day automatic trading waits. Until before
// from: the hours wrap past midnight (22:00 to 06:00).
class TradingHours final : public Protection {
 public:
  TradingHours(int from, int until) : from_(from), until_(until) {}
  std::optional<Verdict> judge(const RunFigures&, const Moment& moment) const override;

 private:
  int from_;
  int until_;
};

// The rules the trader switched on, with the run they judge. Told of every settled contract and
// asked before each automatic buy and after each settlement.
class Protections {
 public:
  // Takes up the rules of `settings`. The run's figures stay; a rule switched or changed starts
  // afresh from them (a pause under way ends).
  void configure(const MoneySettings& settings);

  void settled(const SettledContract& contract);
  // The run begins again, with the contracts the journal holds of it, in the order they settled.
  void restart(const std::vector<double>& profits = {});
  void endPause();
  // The first rule's verdict, halts before pauses before waits; none: automatic trading may buy.
  std::optional<Verdict> judge(const Moment& moment) const;

  const RunFigures& run() const { return run_; }

 private:
  RunFigures run_;
  std::vector<std::unique_ptr<Protection>> rules_;
};

}  // namespace nalvor::trading
