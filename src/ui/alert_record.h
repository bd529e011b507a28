#pragma once
#include <optional>
#include <string>

#include "ui/alert_settings.h"

namespace nalvor::ui {

// The "Alerts" settings as they are kept between runs: one JSON object with the two channels'
// switches and, under "events", each event's own pair of switches under its key.
std::string alertRecord(const AlertSettings& settings);

// The settings a stored record holds. Each switch that is missing or no boolean takes its default
// alone, so a damaged or older record (one from before an event was added) loses only what it got
// wrong; no record or one that is no JSON object gives the defaults.
AlertSettings alertSettingsFrom(const std::optional<std::string>& record);

}  // namespace nalvor::ui
