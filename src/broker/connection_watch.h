#pragma once
#include <functional>
#include <string>

#include "platform/clock.h"

namespace nalvor::broker {

// Whether an open connection to the broker can still be trusted. A socket may stay open for many
// minutes while nothing comes through it (a machine that slept, a changed network, a broker that
// stopped answering without closing); the watch notices it from what fails to arrive, and from
// the wall clock running apart from the monotonic one, which stands still while the machine sleeps.
//
// Fed by the client with what happens on the socket; when it stops trusting the connection it
// calls the client's handler once, with a reason a person can read, and stops.
class ConnectionWatch {
 public:
  // Deriv's own client allows a heartbeat five seconds for its answer.
  static constexpr platform::Millis kAnswerLimit = std::chrono::seconds(5);
  // The volatility indices tick every one or two seconds.
  static constexpr platform::Millis kTickSilenceLimit = std::chrono::seconds(15);
  static constexpr platform::Millis kClockCheckPeriod = std::chrono::seconds(2);
  // More than a drifting or stepped clock moves in one check, less than a short sleep.
  static constexpr platform::Millis kClockJumpLimit = std::chrono::seconds(10);

  using LostHandler = std::function<void(const std::string& reason)>;

  explicit ConnectionWatch(platform::Clock& clock);

  // Watches a socket that has just opened; stops any earlier watch.
  void start(LostHandler onLost);
  void stop();
  bool watching() const { return onLost_ != nullptr; }

  // Any frame at all shows the connection alive.
  void frameArrived();
  // A heartbeat was written: some frame must follow within the answer limit.
  void heartbeatSent();
  // From its first tick on, a tick stream must go on ticking.
  void tickArrived();
  // The subscribed symbol changed: the new stream is watched from its own first tick.
  void tickStreamReplaced();

 private:
  void checkClocks();
  void lose(const std::string& reason);

  platform::Clock& clock_;
  LostHandler onLost_;
  platform::Timer answerDeadline_;
  platform::Timer tickDeadline_;
  platform::Timer clockCheck_;
  platform::TimePoint checkedAt_;
  platform::WallTime checkedAtWall_;
};

}  // namespace nalvor::broker
