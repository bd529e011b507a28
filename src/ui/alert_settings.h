#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace nalvor::ui {

// What the trader can be told of by the desktop while the window is out of sight.
enum class AlertEvent : std::size_t {
  Halted,              // any halt but take-profit, with its text
  TakeProfit,          // the take-profit halt
  Paused,              // the money-management rules hold the auto-trader back
  Resumed,             // and let it trade on
  Disconnected,        // no connection to the broker for more than 30 s
  Reconnected,         // connected again after that
  NoTicks,             // no ticks of the selected symbol while connected
  TradeFailed,         // a trade failed while auto-trading
  JournalUnavailable,  // the journal cannot be written or read
};
inline constexpr std::size_t kAlertEventCount = 9;

struct AlertEventInfo {
  AlertEvent event;
  std::string_view key;    // its name in the stored settings, the view model and the sink
  std::string_view label;  // its line in the "Alerts" settings
  std::string_view title;  // the notification's summary
  std::string_view sound;  // its sound in the freedesktop sound theme
};

inline constexpr std::array<AlertEventInfo, kAlertEventCount> kAlertEvents{{
    {AlertEvent::Halted, "halted", "Trading halted", "Trading halted", "dialog-warning"},
    {AlertEvent::TakeProfit, "takeProfit", "Take profit reached", "Take profit reached",
     "complete"},
    {AlertEvent::Paused, "paused", "Trading paused", "Trading paused", "dialog-information"},
    {AlertEvent::Resumed, "resumed", "Trading resumed", "Trading resumed", "service-login"},
    {AlertEvent::Disconnected, "disconnected", "Disconnected for more than 30 s",
     "Connection to Deriv lost", "network-connectivity-lost"},
    {AlertEvent::Reconnected, "reconnected", "Connected again", "Connected to Deriv again",
     "network-connectivity-established"},
    {AlertEvent::NoTicks, "noTicks", "No ticks while connected", "No ticks", "window-attention"},
    {AlertEvent::TradeFailed, "tradeFailed", "Trade failed while auto-trading", "Trade failed",
     "bell"},
    {AlertEvent::JournalUnavailable, "journalUnavailable", "Journal unavailable",
     "Journal unavailable", "dialog-warning"},
}};

static_assert(
    [] {
      for (std::size_t i = 0; i < kAlertEventCount; ++i) {
        if (static_cast<std::size_t>(kAlertEvents[i].event) != i) return false;
      }
      return true;
    }(),
    "kAlertEvents lists the events in their order");

constexpr const AlertEventInfo& infoOf(AlertEvent event) {
  return kAlertEvents[static_cast<std::size_t>(event)];
}

// How the trader wants each event told. Notifications are on and sounds off until the trader
// chooses otherwise; each event is told through a channel only when both the channel and the
// event's own switch for it are on.
struct AlertChoice {
  bool notify = true;
  bool sound = true;
  bool operator==(const AlertChoice&) const = default;
};

struct AlertSettings {
  bool notifications = true;
  bool sound = false;
  std::array<AlertChoice, kAlertEventCount> events{};

  const AlertChoice& operator[](AlertEvent event) const {
    return events[static_cast<std::size_t>(event)];
  }
  AlertChoice& operator[](AlertEvent event) { return events[static_cast<std::size_t>(event)]; }
  bool notifies(AlertEvent event) const { return notifications && (*this)[event].notify; }
  bool sounds(AlertEvent event) const { return sound && (*this)[event].sound; }
  bool operator==(const AlertSettings&) const = default;
};

}  // namespace nalvor::ui
