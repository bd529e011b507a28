// The desktop alerts on Windows: the notification area's balloon and the message sounds, told on
// the sink's own thread; a notification area that takes no icon is logged once per outage.
#include "platform/desktop/desktop_alerts.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log.h"

namespace nalvor::platform {
namespace {

size_t count(const std::string& text, const std::string& part) {
  size_t found = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

DesktopAlert halted() {
  return {"halted", "Trading halted", "Take profit reached · Demo account", true, "dialog-warning"};
}

bool underWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// Three alerts told one after the other, with what the log said of them.
std::string logOfThreeAlerts() {
  LogCapture log;
  DesktopAlerts alerts({"Nalvor Software", "com.nalvor.software", "com.nalvor.software"});
  for (int i = 0; i < 3; ++i) alerts.send(halted());
  alerts.drain();
  return log.text();
}

TEST(WindowsDesktopAlerts, TheNotificationAreaTakesTheIconAndEachBalloon) {
  if (underWine() && !std::getenv("DISPLAY"))
    GTEST_SKIP() << "Wine has no notification area without a display";
  const auto log = logOfThreeAlerts();
  EXPECT_EQ(count(log, "unavailable"), 0u) << log;
}

// Under Wine without a display, the shell has no notification area.
TEST(WindowsDesktopAlerts, WithoutANotificationAreaTheOutageIsLoggedOnce) {
  if (!underWine() || std::getenv("DISPLAY")) GTEST_SKIP() << "there is a notification area here";
  const auto log = logOfThreeAlerts();
  EXPECT_EQ(count(log, "Desktop notifications unavailable"), 1u) << log;
  EXPECT_EQ(count(log, "Alert sounds unavailable"), 0u) << log;
}

}  // namespace
}  // namespace nalvor::platform
