#include "trading/time_of_day.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;

// 2026-01-01 00:00:00 UTC.
constexpr platform::WallTime kNewYear{std::chrono::seconds(1767225600)};

// Loads a locale from the tests' own locale directory. glibc 2.36 leaks the search path it
// builds from LOCPATH; that allocation is glibc's, not the code under test's.
locale_t testLocale(const std::string& name) {
  setenv("LOCPATH", NALVOR_TEST_LOCALES, 1);
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();
#endif
  locale_t locale = newlocale(LC_TIME_MASK, name.c_str(), locale_t{});
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  unsetenv("LOCPATH");
  return locale;
}

struct Case {
  std::string name;
  std::string locale;  // "" for the user's locale, here the tests' C locale
  std::string zone;
  platform::WallTime when;
  std::string text;
};

class TimeOfDay : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { useZone("UTC"); }
  static void useZone(const std::string& zone) {
    setenv("TZ", zone.c_str(), 1);
    tzset();
  }
};

TEST_P(TimeOfDay, IsTheLocalTimeWithSecondsInTheLocalesFormat) {
  const Case& c = GetParam();
  useZone(c.zone);
  if (c.locale.empty()) {
    EXPECT_EQ(localTimeOfDay(c.when), c.text);
    return;
  }
  // A 12-hour locale compiled for these tests from the system's locale sources.
  locale_t locale = testLocale(c.locale);
  ASSERT_NE(locale, locale_t{}) << c.locale;
  EXPECT_EQ(localTimeOfDay(c.when, locale), c.text);
  freelocale(locale);
}

INSTANTIATE_TEST_SUITE_P(
    , TimeOfDay,
    ::testing::Values(
        Case{"Utc", "", "UTC", kNewYear + 14h + 3min + 27s, "14:03:27"},
        Case{"FractionsOfASecondAreDropped", "", "UTC", kNewYear + 59s + 999ms, "00:00:59"},
        Case{"WestOfGreenwich", "", "EST5", kNewYear + 2h, "21:00:00"},
        Case{"EastOfGreenwich", "", "IST-5:30", kNewYear + 20h + 45min, "02:15:00"},
        Case{"Afternoon12Hour", "en_US.UTF-8", "UTC", kNewYear + 14h + 3min + 27s, "02:03:27 PM"},
        Case{"Midnight12Hour", "en_US.UTF-8", "UTC", kNewYear + 5s, "12:00:05 AM"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nalvor::trading
