#pragma once
#include <functional>
#include <optional>
#include <string_view>

#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "ui/alert_rules.h"
#include "ui/alert_settings.h"

namespace nalvor::ui {

// The alert the trader chose for an event: its title, the status text and the account type, with
// the channels the settings have on for it; none when both are off.
std::optional<platform::DesktopAlert> desktopAlert(AlertEvent event, const AlertSettings& settings,
                                                   std::string_view status,
                                                   std::string_view accountType);

// Tells the desktop of the events the alert rules raise. Looks at the screen after each of its
// changes, and once more when a state only time can start is due (a link down or ticks silent for
// 30 s), so a silent screen is still watched. Alerts leave through the sink, which returns at once:
// nothing here waits on the desktop.
class AlertWatch {
 public:
  // `look` reads the screen as it is now. The settings are read at each alert, so a change counts
  // from the next one. Without a sink nothing is watched.
  AlertWatch(platform::Clock& clock, platform::AlertSink* sink, const AlertSettings& settings,
             std::function<AlertSnapshot()> look);
  AlertWatch(const AlertWatch&) = delete;
  AlertWatch& operator=(const AlertWatch&) = delete;

  void observe();

 private:
  void recheckAt(std::optional<platform::TimePoint> due);

  platform::Clock& clock_;
  platform::AlertSink* sink_;
  const AlertSettings& settings_;
  std::function<AlertSnapshot()> look_;
  AlertRules rules_;
  platform::Timer recheck_;
  std::optional<platform::TimePoint> recheckDue_;
};

}  // namespace nalvor::ui
