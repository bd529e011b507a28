#include "trading/time_of_day.h"

#include <ctime>

namespace nalvor::trading {

namespace {

// Read once from the environment (LC_ALL, LC_TIME, LANG). A locale that is named but not
// installed falls back to the C locale's 24-hour form rather than to no time at all.
locale_t userTimeLocale() {
  static const locale_t locale = [] {
    locale_t user = newlocale(LC_TIME_MASK, "", locale_t{});
    return user ? user : newlocale(LC_TIME_MASK, "C", locale_t{});
  }();
  return locale;
}

}  // namespace

std::string localTimeOfDay(platform::WallTime when) {
  return localTimeOfDay(when, userTimeLocale());
}

std::string localTimeOfDay(platform::WallTime when, locale_t locale) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::size_t length = strftime_l(text, sizeof text, "%X", &local, locale);
  return std::string(text, length);
}

}  // namespace nalvor::trading
