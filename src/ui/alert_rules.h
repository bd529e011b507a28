#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "ui/alert_settings.h"

namespace nalvor::ui {

// The screen's link to the broker as the alerts see it.
enum class BrokerLink {
  None,  // no connect has succeeded yet
  Up,
  Down,  // lost, while reconnecting or after reconnection stopped
};

// What the alert rules read of the screen after a change.
struct AlertSnapshot {
  std::string_view status;
  std::string_view accountType;  // "demo" or "real"
  bool autoTrade = false;
  // Moved on each time the trader switches AUTO-TRADE on: a halt at that very switch is a new one.
  unsigned autoTradeStarts = 0;
  BrokerLink link = BrokerLink::None;
  std::string_view symbol;
  // When the selected symbol's last tick came; none before one.
  std::optional<platform::TimePoint> lastTick;
  // The money-management rules hold the auto-trader back (a pause or a wait for trading hours).
  bool heldBack = false;
  bool journalAvailable = true;
  // How many contracts this run has bought.
  std::size_t bought = 0;
};

// Decides which events a change of the screen raises. Each event is raised once when its state
// begins and not again while that state lasts, so a reconnection loop, a countdown redrawn every
// second or a buy failing every period tells the trader once. Pure: the time is given.
class AlertRules {
 public:
  // A link down this long, or a stream silent this long while connected, is worth telling.
  static constexpr platform::Millis kSilenceLimit = std::chrono::seconds(30);

  std::vector<AlertEvent> observe(const AlertSnapshot& now, platform::TimePoint at);
  // When a state that only time can start would begin if nothing else changes before.
  std::optional<platform::TimePoint> nextDeadline() const;

 private:
  void followHalt(const AlertSnapshot& now, bool statusChanged, std::vector<AlertEvent>& raised);
  void followHold(const AlertSnapshot& now, std::vector<AlertEvent>& raised);
  void followLink(const AlertSnapshot& now, platform::TimePoint at,
                  std::vector<AlertEvent>& raised);
  void followTicks(const AlertSnapshot& now, platform::TimePoint at,
                   std::vector<AlertEvent>& raised);
  void followTrades(const AlertSnapshot& now, bool statusChanged, std::vector<AlertEvent>& raised);
  void followJournal(const AlertSnapshot& now, bool statusChanged, std::vector<AlertEvent>& raised);

  std::string status_;
  bool halted_ = false;
  unsigned autoTradeStarts_ = 0;
  bool held_ = false;
  BrokerLink link_ = BrokerLink::None;
  platform::TimePoint downSince_{};
  bool disconnectedTold_ = false;
  // The ticks are silent since then: the last tick, the link coming up or the symbol changing.
  std::string symbol_;
  std::optional<platform::TimePoint> lastTick_;
  platform::TimePoint silentSince_{};
  bool noTicks_ = false;
  bool tradeFailed_ = false;
  std::size_t bought_ = 0;
  // None before the first change: a journal never kept is not one that became unavailable.
  std::optional<bool> journalAvailable_;
  bool journalDown_ = false;
};

}  // namespace nalvor::ui
