#pragma once
#include <string>

#include "platform/clock.h"

namespace nalvor::trading {

// The local time of day with seconds, as the user's locale writes it (LC_TIME on Linux, the
// user's regional format on Windows): 14:03:27 in one locale, 02:03:27 PM in another.
std::string localTimeOfDay(platform::WallTime when);

// The same, in the time format of the locale named `locale` as the system names it
// ("en_US.UTF-8" on Linux, "en-US" on Windows). Empty when no such locale is installed.
std::string localTimeOfDay(platform::WallTime when, const std::string& locale);

}  // namespace nalvor::trading
