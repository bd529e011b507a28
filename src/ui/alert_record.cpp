#include "ui/alert_record.h"

#include "platform/json.h"

namespace nalvor::ui {
namespace {

void readSwitch(const Json& object, const char* name, bool& into) {
  auto it = object.find(name);
  if (it != object.end() && it->is_boolean()) into = it->get<bool>();
}

}  // namespace

std::string alertRecord(const AlertSettings& settings) {
  Json events = Json::object();
  for (const auto& info : kAlertEvents) {
    const auto& choice = settings[info.event];
    events[std::string(info.key)] = {{"notify", choice.notify}, {"sound", choice.sound}};
  }
  const Json record = {
      {"notifications", settings.notifications},
      {"sound", settings.sound},
      {"events", std::move(events)},
  };
  return record.dump();
}

AlertSettings alertSettingsFrom(const std::optional<std::string>& text) {
  AlertSettings settings;
  if (!text) return settings;
  const Json record = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) return settings;
  readSwitch(record, "notifications", settings.notifications);
  readSwitch(record, "sound", settings.sound);
  auto events = record.find("events");
  if (events == record.end() || !events->is_object()) return settings;
  for (const auto& info : kAlertEvents) {
    auto event = events->find(std::string(info.key));
    if (event == events->end() || !event->is_object()) continue;
    readSwitch(*event, "notify", settings[info.event].notify);
    readSwitch(*event, "sound", settings[info.event].sound);
  }
  return settings;
}

}  // namespace nalvor::ui
