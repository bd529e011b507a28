#include "trading/time_of_day.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/system.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;

// 2026-01-01 00:00:00 UTC.
constexpr platform::WallTime kNewYear{std::chrono::seconds(1767225600)};

// A 12-hour locale. On Linux it is compiled for these tests from the system's locale sources and
// loaded from their own locale directory (glibc 2.36 leaks the search path it builds from
// LOCPATH; that allocation is glibc's, not the code under test's). Windows has its locales built
// in.
std::string inTestLocale(platform::WallTime when, const std::string& name) {
#ifdef _WIN32
  return localTimeOfDay(when, name);
#else
  platform::setEnvironment("LOCPATH", NALVOR_TEST_LOCALES);
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();
#endif
  std::string text = localTimeOfDay(when, name);
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  platform::setEnvironment("LOCPATH", "");
  return text;
#endif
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
  void TearDown() override { platform::setEnvironment("TZ", "UTC"); }
};

TEST_P(TimeOfDay, IsTheLocalTimeWithSecondsInTheLocalesFormat) {
  const Case& c = GetParam();
  platform::setEnvironment("TZ", c.zone);
  if (c.locale.empty()) {
    EXPECT_EQ(localTimeOfDay(c.when), c.text);
  } else {
    EXPECT_EQ(inTestLocale(c.when, c.locale), c.text) << c.locale;
  }
}

#ifdef _WIN32
// Windows names its locales differently, and its en-US format leaves the hour unpadded.
const char* const kTwelveHour = "en-US";
const char* const kAfternoon = "2:03:27 PM";
#else
const char* const kTwelveHour = "en_US.UTF-8";
const char* const kAfternoon = "02:03:27 PM";
#endif

INSTANTIATE_TEST_SUITE_P(
    , TimeOfDay,
    ::testing::Values(
        Case{"Utc", "", "UTC", kNewYear + 14h + 3min + 27s, "14:03:27"},
        Case{"FractionsOfASecondAreDropped", "", "UTC", kNewYear + 59s + 999ms, "00:00:59"},
        Case{"WestOfGreenwich", "", "EST5", kNewYear + 2h, "21:00:00"},
        Case{"EastOfGreenwich", "", "IST-5:30", kNewYear + 20h + 45min, "02:15:00"},
        Case{"Afternoon12Hour", kTwelveHour, "UTC", kNewYear + 14h + 3min + 27s, kAfternoon},
        Case{"Midnight12Hour", kTwelveHour, "UTC", kNewYear + 5s, "12:00:05 AM"},
        Case{"ALocaleNotInstalledWritesNothing", "xx_NOWHERE", "UTC", kNewYear, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace nalvor::trading
