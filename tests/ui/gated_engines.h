#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "ui/replay_desk.h"

namespace nalvor::ui::testing {

// Stand-in engines whose runs the test holds and lets go: each run reports half its progress,
// then waits until the test opens the gate or the run is cancelled, and returns what the test set.
// What each run was given is kept for the test to read.
class GatedEngines {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable moved;
    bool open = false;
    int started = 0;
    std::vector<replay::TradingSettings> settings;
    std::vector<std::vector<journal::RecordedTick>> ticks;
    std::vector<replay::OddsOptions> options;
    replay::ReplayResult replayResult;
    replay::OddsResult oddsResult;
  };

  GatedEngines() : shared_(std::make_shared<Shared>()) {}

  ReplayEngines engines() const {
    ReplayEngines made;
    made.replay = [shared = shared_](const replay::TradingSettings& settings,
                                     const std::vector<journal::RecordedTick>& ticks,
                                     replay::RunControl& control) {
      std::unique_lock lock(shared->mutex);
      shared->settings.push_back(settings);
      shared->ticks.push_back(ticks);
      auto result = shared->replayResult;
      hold(*shared, lock, control);
      result.cancelled = control.cancelled;
      result.ticks = result.cancelled ? ticks.size() / 2 : ticks.size();
      return result;
    };
    made.simulate = [shared = shared_](const replay::TradingSettings& settings,
                                       const replay::OddsOptions& options,
                                       replay::RunControl& control) {
      std::unique_lock lock(shared->mutex);
      shared->settings.push_back(settings);
      shared->options.push_back(options);
      auto result = shared->oddsResult;
      hold(*shared, lock, control);
      result.cancelled = control.cancelled;
      return result;
    };
    return made;
  }

  Shared& shared() { return *shared_; }
  int started() {
    std::lock_guard lock(shared_->mutex);
    return shared_->started;
  }
  void open() {
    std::lock_guard lock(shared_->mutex);
    shared_->open = true;
    shared_->moved.notify_all();
  }

 private:
  static void hold(Shared& shared, std::unique_lock<std::mutex>& lock,
                   replay::RunControl& control) {
    ++shared.started;
    control.progress = 0.5;
    shared.moved.notify_all();
    while (!shared.open && !control.cancelled) {
      shared.moved.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

  std::shared_ptr<Shared> shared_;
};

// Runs the loop, without moving virtual time, until `done` holds or a few seconds have passed in
// real time: a worker thread's result arrives on the loop when that thread gets to post it.
inline bool settleUntil(platform::VirtualClock& clock, const std::function<bool()>& done) {
  for (int i = 0; i < 5000; ++i) {
    clock.settle();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace nalvor::ui::testing
