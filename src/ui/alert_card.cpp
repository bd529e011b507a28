#include "ui/alert_card.h"

#include <cctype>

namespace nalvor::ui {
namespace {

std::string fieldOf(std::string_view channel, std::string_view key) {
  std::string field(channel);
  field += static_cast<char>(std::toupper(static_cast<unsigned char>(key.front())));
  field += key.substr(1);
  return field;
}

}  // namespace

std::string alertNotifyField(const AlertEventInfo& info) { return fieldOf("notify", info.key); }

std::string alertSoundField(const AlertEventInfo& info) { return fieldOf("sound", info.key); }

bool toggleAlert(AlertSettings& settings, const std::string& field, bool checked) {
  if (field == kAlertNotificationsField) {
    settings.notifications = checked;
    return true;
  }
  if (field == kAlertSoundField) {
    settings.sound = checked;
    return true;
  }
  for (const auto& info : kAlertEvents) {
    if (field == alertNotifyField(info)) {
      settings[info.event].notify = checked;
      return true;
    }
    if (field == alertSoundField(info)) {
      settings[info.event].sound = checked;
      return true;
    }
  }
  return false;
}

Json alertsModel(const AlertSettings& settings) {
  Json events = Json::array();
  for (const auto& info : kAlertEvents) {
    const auto& choice = settings[info.event];
    events.push_back({
        {"key", info.key},
        {"label", info.label},
        {"notifyField", alertNotifyField(info)},
        {"notify", choice.notify},
        {"soundField", alertSoundField(info)},
        {"sound", choice.sound},
    });
  }
  return {
      {"notifications", settings.notifications},
      {"sound", settings.sound},
      {"events", std::move(events)},
  };
}

}  // namespace nalvor::ui
