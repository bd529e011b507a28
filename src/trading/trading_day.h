#pragma once
#include <chrono>
#include <functional>

#include "platform/clock.h"

namespace nalvor::trading {

// The local time zone: how far local time is ahead of UTC at a moment, daylight saving included.
// Given to whatever reads the local time of day, so tests can set it.
using LocalZone = std::function<std::chrono::seconds(platform::WallTime)>;

// The zone of the process (TZ, else the system's).
LocalZone systemZone();

// Minutes after local midnight at `when` (0 to 1439).
int localMinuteOfDay(platform::WallTime when, const LocalZone& zone);

// The trader's day, which begins every day at the same local time ("Trading Day Starts At"): the
// daily loss total, the run's profit and the count of contracts cover the day that is under way,
// and start again from nothing when the next one begins.
class TradingDay {
 public:
  TradingDay(int startsAt, LocalZone zone) : startsAt_(startsAt), zone_(std::move(zone)) {}

  // When the day under way at `when` began.
  platform::WallTime startOf(platform::WallTime when) const;

  // Takes up the day under way at `now`; true when it is not the one taken up before (a boundary
  // passed, or none was taken up yet).
  bool follow(platform::WallTime now);
  // The day last taken up.
  platform::WallTime start() const { return start_; }

 private:
  int startsAt_;
  LocalZone zone_;
  platform::WallTime start_{};
  bool following_ = false;
};

}  // namespace nalvor::trading
