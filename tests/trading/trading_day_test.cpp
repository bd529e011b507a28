#include "trading/trading_day.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system.h"

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;

// 2026-01-01T00:00:00Z plus a span.
platform::WallTime utc(std::chrono::seconds sinceNewYear) {
  return platform::WallTime(std::chrono::seconds(1767225600) + sinceNewYear);
}

LocalZone fixedZone(std::chrono::seconds offset) {
  return [offset](platform::WallTime) { return offset; };
}

struct DayCase {
  std::string name;
  int startsAt;
  std::chrono::seconds offset;
  std::chrono::seconds at;     // after 2026-01-01T00:00Z
  std::chrono::seconds start;  // the day under way began then, after the same moment
};

TEST(TradingDay, BeginsAtTheLocalStartTime) {
  const std::vector<DayCase> cases = {
      {"MidnightUtc", 0, 0s, 12h, 0s},
      {"JustBeforeTheStart", 9 * 60, 0s, 9h - 1s, 9h - 24h},
      {"AtTheStart", 9 * 60, 0s, 9h, 9h},
      // 22:00 local at UTC+2 is 20:00 UTC.
      {"AheadOfUtcBefore", 22 * 60, 2h, 20h - 1s, 20h - 24h},
      {"AheadOfUtcAt", 22 * 60, 2h, 20h, 20h},
      // At UTC-5, 03:00 UTC is 22:00 of the day before; that day began at its midnight, 05:00 UTC.
      {"BehindUtc", 0, -5h, 3h, 5h - 24h},
      {"HalfHourZone", 30, 5h + 30min, 0s, -5h},
  };
  for (const auto& c : cases) {
    TradingDay day(c.startsAt, fixedZone(c.offset));
    EXPECT_EQ(day.startOf(utc(c.at)), utc(c.start)) << c.name;
  }
}

TEST(TradingDay, FollowSaysWhenABoundaryPassed) {
  TradingDay day(17 * 60, fixedZone(1h));  // 16:00 UTC
  EXPECT_TRUE(day.follow(utc(10h)));       // the first day taken up
  EXPECT_EQ(day.start(), utc(16h - 24h));
  EXPECT_FALSE(day.follow(utc(16h - 1s)));
  EXPECT_TRUE(day.follow(utc(16h)));
  EXPECT_EQ(day.start(), utc(16h));
  EXPECT_FALSE(day.follow(utc(16h + 23h)));
  // A wall clock set back a day takes up that day again.
  EXPECT_TRUE(day.follow(utc(15h)));
  EXPECT_EQ(day.start(), utc(16h - 24h));
}

TEST(LocalMinuteOfDay, FollowsTheZone) {
  EXPECT_EQ(localMinuteOfDay(utc(0s), fixedZone(0s)), 0);
  EXPECT_EQ(localMinuteOfDay(utc(23h + 59min + 59s), fixedZone(0s)), 1439);
  EXPECT_EQ(localMinuteOfDay(utc(23h), fixedZone(2h)), 60);
  EXPECT_EQ(localMinuteOfDay(utc(1h), fixedZone(-2h)), 23 * 60);
  EXPECT_EQ(localMinuteOfDay(utc(0s), fixedZone(5h + 30min)), 5 * 60 + 30);
}

TEST(LocalMinuteOfDay, TheSystemZoneReadsTz) {
  platform::setEnvironment("TZ", "IST-5:30");
  EXPECT_EQ(localMinuteOfDay(utc(0s), systemZone()), 5 * 60 + 30);
  platform::setEnvironment("TZ", "");
}

}  // namespace
}  // namespace nalvor::trading
