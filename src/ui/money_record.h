#pragma once
#include <optional>
#include <string>

#include "trading/money_settings.h"

namespace nalvor::ui {

// The "Money Management" card's settings as they are kept between runs: one JSON object, each
// item under its field's name, times of day as HH:MM.
std::string moneyRecord(const trading::MoneySettings& settings);

// The settings a stored record holds. Each item that is missing, of another type or unusable (as
// the card's field would refuse it) takes its default, so a damaged or older record loses only
// what it got wrong; no record or one that is no JSON object gives the defaults.
trading::MoneySettings moneySettingsFrom(const std::optional<std::string>& record);

}  // namespace nalvor::ui
