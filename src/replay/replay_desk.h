#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "replay/replay.h"
#include "sim/exchange.h"
#include "sim/market.h"
#include "trading/status_line.h"
#include "trading/trading_desk.h"

// What a replay and the tests that hold it against a live desk share: the market of a recording,
// the settings given to the desk, and the events read off its status line.
namespace nalvor::replay {

// The market of a recording's symbol (its first tick's) as the simulator knows it, with the
// recording's decimals; a symbol the simulator does not know ticks as often as its recording does.
// The recording holds one tick at least.
sim::SymbolSpec marketOf(const std::vector<journal::RecordedTick>& ticks);
// When a replay of the recording starts: a second before its first tick, as if the desk were
// switched on just before it.
std::int64_t replayStartMs(const std::vector<journal::RecordedTick>& ticks);
// The broker a replay of the recording trades with: the simulator's rules, the recording's market
// alone, from the replay's start. Its demo account holds more than any run of stakes could cost
// (a replay judges the settings, not an account's balance); the broker's own bounds on stakes and
// payouts hold. A contract's subscribers hear only of its start and its end: the desk reads
// nothing of the updates in between.
sim::ExchangeOptions replayExchange(const std::vector<journal::RecordedTick>& ticks);

// Gives a desk the settings as a trader would, through its own setters: the symbol, the contract
// type, the digit, the stake, every risk setting and the "Money Management" card.
void applySettings(trading::TradingDesk& desk, const TradingSettings& settings,
                   const std::string& symbol);

// Watches a desk's status line at each of its change notices: a halt, the take-profit met or a
// pause beginning is an event of the run, at the desk's time, with the words the trader read. The
// redrawn countdown of a pause is the same pause; a wait outside the trading hours is no event.
class RunEvents {
 public:
  RunEvents(const trading::StatusLine& status, const platform::Clock& clock)
      : status_(status), clock_(clock) {}

  // The desk whose notices these are; notices before it is known are not looked at.
  void watch(const trading::TradingDesk& desk) { desk_ = &desk; }
  // The desk's change notice.
  void changed();

  const std::vector<RunEvent>& events() const { return events_; }
  std::vector<RunEvent> take() { return std::move(events_); }

 private:
  const trading::StatusLine& status_;
  const platform::Clock& clock_;
  const trading::TradingDesk* desk_ = nullptr;
  std::string lastText_;
  bool wasHeld_ = false;
  std::vector<RunEvent> events_;
};

}  // namespace nalvor::replay
