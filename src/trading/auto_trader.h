#pragma once
#include <functional>

#include "platform/clock.h"

namespace nalvor::trading {

// Tries one trade per period while it runs. It holds nothing but its timer: the stake, the
// in-flight check and the trade itself are the owner's, in `onTick`.
class AutoTrader {
 public:
  static constexpr platform::Millis kPeriod{10000};

  AutoTrader(platform::Clock& clock, std::function<void()> onTick)
      : timer_(clock), onTick_(std::move(onTick)) {}

  // Ends the running period, if any; when `active`, begins a new full one, so the first tick
  // comes a whole period after every restart.
  void restart(bool active) {
    timer_.cancel();
    if (active) timer_.startRepeating(kPeriod, onTick_);
  }

  bool running() const { return timer_.active(); }

 private:
  platform::Timer timer_;
  std::function<void()> onTick_;
};

}  // namespace nalvor::trading
