#pragma once
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace nalvor::platform {

using Millis = std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// All timers and every "now" of the core go through one clock. Production uses the steady clock;
// tests use virtual time they advance by hand, or a steady clock running faster than real time.
class Clock {
 public:
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wallNow() const = 0;
  // Calls `fn` on the core's event loop once `delay` has passed, unless cancelled first.
  virtual TimerId schedule(Millis delay, std::function<void()> fn) = 0;
  // After this returns, the timer's function never runs.
  virtual void cancel(TimerId id) = 0;
};

// The real clock, optionally running `speed` times faster than real time (for soak tests).
class SteadyClock final : public Clock {
 public:
  explicit SteadyClock(boost::asio::io_context& io, double speed = 1.0);
  ~SteadyClock() override;
  TimePoint now() const override;
  WallTime wallNow() const override;
  TimerId schedule(Millis delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

 private:
  struct Entry;
  boost::asio::io_context& io_;
  double speed_;
  TimePoint realStart_;
  WallTime wallStart_;
  TimerId nextId_ = 1;
  std::map<TimerId, std::shared_ptr<Entry>> entries_;
};

// Virtual time for tests: nothing happens until the test advances the clock. Every timer that falls
// due runs in order, and the event loop is drained after each, so effects settle before the next.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(boost::asio::io_context& io,
                        WallTime wallStart = WallTime(std::chrono::seconds(1767268800)));
  TimePoint now() const override { return now_; }
  WallTime wallNow() const override;
  TimerId schedule(Millis delay, std::function<void()> fn) override;
  void cancel(TimerId id) override;

  // Runs the event loop until it has nothing ready, without moving time.
  void settle();
  // Moves time forward by `span`, firing due timers in order.
  void advance(Millis span);
  // Moves the wall clock alone, as a suspend (forward) or a clock set by hand does; no timer fires.
  void jumpWall(Millis span) { wallOffset_ += span; }
  std::size_t pendingTimers() const { return queue_.size(); }
  // When the earliest pending timer falls due; none while no timer is pending.
  std::optional<TimePoint> nextDue() const {
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first.first;
  }

 private:
  boost::asio::io_context& io_;
  TimePoint start_;
  TimePoint now_;
  WallTime wallStart_;
  Millis wallOffset_{0};
  TimerId nextId_ = 1;
  std::multimap<std::pair<TimePoint, TimerId>, std::function<void()>> queue_;
  std::map<TimerId, TimePoint> due_;
};

// A one-shot or fixed-rate repeating timer on a clock; cancelled when destroyed.
class Timer {
 public:
  explicit Timer(Clock& clock) : clock_(&clock) {}
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Replaces a running timer.
  void start(Millis delay, std::function<void()> fn);
  // First call one full period from now, then every period at a fixed rate.
  void startRepeating(Millis period, std::function<void()> fn);
  void cancel();
  bool active() const { return id_ != 0; }

 private:
  void arm(TimePoint target);
  Clock* clock_;
  Clock::TimerId id_ = 0;
  Millis period_{0};
  std::shared_ptr<std::function<void()>> fn_;
};

}  // namespace nalvor::platform
