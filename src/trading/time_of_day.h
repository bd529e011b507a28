#pragma once
#include <locale.h>

#include <string>

#include "platform/clock.h"

namespace nalvor::trading {

// The local time of day with seconds, as the user's locale (LC_TIME) writes it: 14:03:27 in one
// locale, 02:03:27 PM in another.
std::string localTimeOfDay(platform::WallTime when);

// The same, in the time format of `locale`.
std::string localTimeOfDay(platform::WallTime when, locale_t locale);

}  // namespace nalvor::trading
