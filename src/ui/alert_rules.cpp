#include "ui/alert_rules.h"

#include <algorithm>
#include <string>

#include "trading/desk_journal.h"
#include "trading/protections.h"

namespace nalvor::ui {
namespace {

constexpr std::string_view kHalted = "HALTED: ";
constexpr std::string_view kTradeFailed = "Trade failed";

bool isTakeProfit(std::string_view status) {
  return status.substr(kHalted.size()) == trading::TakeProfit::kReached;
}

}  // namespace

std::vector<AlertEvent> AlertRules::observe(const AlertSnapshot& now, platform::TimePoint at) {
  std::vector<AlertEvent> raised;
  // A text written again unchanged starts nothing: the state it began still lasts.
  const bool statusChanged = now.status != status_;
  if (statusChanged) status_ = now.status;
  followHalt(now, statusChanged, raised);
  followHold(now, raised);
  // The ticks read the link as it was before this change.
  followTicks(now, at, raised);
  followLink(now, at, raised);
  followTrades(now, statusChanged, raised);
  followJournal(now, statusChanged, raised);
  return raised;
}

// Every halt switches AUTO-TRADE off; the next halt to tell of is one after the trader switched
// it on again, be it at that very switch.
void AlertRules::followHalt(const AlertSnapshot& now, bool statusChanged,
                            std::vector<AlertEvent>& raised) {
  const bool switchedOn = now.autoTradeStarts != autoTradeStarts_;
  autoTradeStarts_ = now.autoTradeStarts;
  if (now.autoTrade || switchedOn) halted_ = false;
  // A limit still reached halts again at the switch with the very text already shown.
  const bool haltedAgain = switchedOn && !now.autoTrade;
  if (halted_ || !now.status.starts_with(kHalted) || !(statusChanged || haltedAgain)) return;
  halted_ = true;
  raised.push_back(isTakeProfit(now.status) ? AlertEvent::TakeProfit : AlertEvent::Halted);
}

// Ended by the trader, or by a halt, the hold is no news: only a hold that lets the auto-trader
// trade on is.
void AlertRules::followHold(const AlertSnapshot& now, std::vector<AlertEvent>& raised) {
  if (now.heldBack && !held_) raised.push_back(AlertEvent::Paused);
  if (!now.heldBack && held_ && now.autoTrade) raised.push_back(AlertEvent::Resumed);
  held_ = now.heldBack;
}

// A short blip raises nothing; an outage told of is told of once, however many attempts fail, and
// its end is told of too.
void AlertRules::followLink(const AlertSnapshot& now, platform::TimePoint at,
                            std::vector<AlertEvent>& raised) {
  if (now.link == BrokerLink::Down) {
    if (link_ != BrokerLink::Down) downSince_ = at;
    if (!disconnectedTold_ && at - downSince_ >= kSilenceLimit) {
      disconnectedTold_ = true;
      raised.push_back(AlertEvent::Disconnected);
    }
  } else if (disconnectedTold_) {
    disconnectedTold_ = false;
    if (now.link == BrokerLink::Up) raised.push_back(AlertEvent::Reconnected);
  }
  link_ = now.link;
}

// A stream that never starts counts as silent from the moment the link came up or the symbol
// was chosen.
void AlertRules::followTicks(const AlertSnapshot& now, platform::TimePoint at,
                             std::vector<AlertEvent>& raised) {
  const bool tickCame = now.lastTick != lastTick_;
  const bool symbolChanged = now.symbol != symbol_;
  lastTick_ = now.lastTick;
  if (symbolChanged) symbol_ = now.symbol;
  if (now.link != BrokerLink::Up) {
    noTicks_ = false;
    return;
  }
  if (tickCame || symbolChanged || link_ != BrokerLink::Up) {
    noTicks_ = false;
    silentSince_ = at;
  }
  if (!noTicks_ && at - silentSince_ >= kSilenceLimit) {
    noTicks_ = true;
    raised.push_back(AlertEvent::NoTicks);
  }
}

// The auto-trader tries again every period: a buy that keeps failing is told of once, until one
// succeeds or the trader stops automatic trading.
void AlertRules::followTrades(const AlertSnapshot& now, bool statusChanged,
                              std::vector<AlertEvent>& raised) {
  if (now.bought != bought_ || !now.autoTrade) tradeFailed_ = false;
  bought_ = now.bought;
  if (!statusChanged || tradeFailed_ || !now.autoTrade || !now.status.starts_with(kTradeFailed)) {
    return;
  }
  tradeFailed_ = true;
  raised.push_back(AlertEvent::TradeFailed);
}

// A journal that could not be opened says so on the status line once an account is attached.
void AlertRules::followJournal(const AlertSnapshot& now, bool statusChanged,
                               std::vector<AlertEvent>& raised) {
  const bool lost = journalAvailable_ == true && !now.journalAvailable;
  const bool said = statusChanged && now.status.starts_with(trading::DeskJournal::kUnavailable);
  journalAvailable_ = now.journalAvailable;
  if (!lost && !said) {
    if (now.journalAvailable) journalDown_ = false;
    return;
  }
  if (journalDown_) return;
  journalDown_ = true;
  raised.push_back(AlertEvent::JournalUnavailable);
}

std::optional<platform::TimePoint> AlertRules::nextDeadline() const {
  std::optional<platform::TimePoint> next;
  auto consider = [&](platform::TimePoint due) { next = next ? std::min(*next, due) : due; };
  if (link_ == BrokerLink::Down && !disconnectedTold_) consider(downSince_ + kSilenceLimit);
  if (link_ == BrokerLink::Up && !noTicks_) consider(silentSince_ + kSilenceLimit);
  return next;
}

}  // namespace nalvor::ui
