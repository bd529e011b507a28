#pragma once
#include <string>
#include <string_view>

#include "platform/json.h"
#include "ui/alert_settings.h"

namespace nalvor::ui {

// The "Alerts" card: a switch for each channel and, per event, a check box for its notification
// and one for its sound. Its check boxes send toggle intents under these field names.
inline constexpr std::string_view kAlertNotificationsField = "alertNotifications";
inline constexpr std::string_view kAlertSoundField = "alertSound";
// The event's own check boxes: "notify" or "sound" followed by its key, e.g. "notifyTakeProfit".
std::string alertNotifyField(const AlertEventInfo& info);
std::string alertSoundField(const AlertEventInfo& info);

// Switches the card's item named `field`; false, changing nothing, for a field not of the card.
bool toggleAlert(AlertSettings& settings, const std::string& field, bool checked);

// The card's part of the view model (docs/bridge.md): the two channels' switches and, per event
// in the order of kAlertEvents, its label, its check boxes' field names and their states.
Json alertsModel(const AlertSettings& settings);

}  // namespace nalvor::ui
