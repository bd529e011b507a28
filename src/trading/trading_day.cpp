#include "trading/trading_day.h"

#include <ctime>

#include "platform/system.h"

namespace nalvor::trading {

using std::chrono::days;
using std::chrono::minutes;
using std::chrono::seconds;

LocalZone systemZone() {
  return [](platform::WallTime when) {
    return platform::localOffset(std::chrono::system_clock::to_time_t(when));
  };
}

int localMinuteOfDay(platform::WallTime when, const LocalZone& zone) {
  auto local = std::chrono::floor<minutes>(when.time_since_epoch() + zone(when));
  return static_cast<int>((local - std::chrono::floor<days>(local)).count());
}

platform::WallTime TradingDay::startOf(platform::WallTime when) const {
  const auto offset = zone_(when);
  const auto local = when.time_since_epoch() + offset;
  auto start = std::chrono::floor<days>(local) + minutes(startsAt_);
  if (start > local) start -= days(1);
  // Taken in the offset of `when`: on the day daylight saving begins or ends, the start is an
  // hour off, which moves no boundary but that one.
  return platform::WallTime(
      std::chrono::duration_cast<platform::WallTime::duration>(start - offset));
}

bool TradingDay::follow(platform::WallTime now) {
  auto start = startOf(now);
  bool changed = !following_ || start != start_;
  following_ = true;
  start_ = start;
  return changed;
}

}  // namespace nalvor::trading
