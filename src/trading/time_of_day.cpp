#include "trading/time_of_day.h"

#include <locale.h>

#include <ctime>

#include "platform/system.h"

namespace nalvor::trading {

namespace {

std::string inLocale(platform::WallTime when, locale_t locale) {
  std::tm local = platform::localParts(std::chrono::system_clock::to_time_t(when));
  char text[64];
  std::size_t length = strftime_l(text, sizeof text, "%X", &local, locale);
  return std::string(text, length);
}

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

std::string localTimeOfDay(platform::WallTime when) { return inLocale(when, userTimeLocale()); }

std::string localTimeOfDay(platform::WallTime when, const std::string& name) {
  locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), locale_t{});
  if (!locale) return {};
  std::string text = inLocale(when, locale);
  freelocale(locale);
  return text;
}

}  // namespace nalvor::trading
