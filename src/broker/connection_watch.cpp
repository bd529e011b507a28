#include "broker/connection_watch.h"

#include <chrono>
#include <utility>

namespace nalvor::broker {

namespace {

std::string seconds(std::chrono::nanoseconds span) {
  return std::to_string(std::chrono::round<std::chrono::seconds>(span).count()) + " s";
}

}  // namespace

ConnectionWatch::ConnectionWatch(platform::Clock& clock)
    : clock_(clock), answerDeadline_(clock), tickDeadline_(clock), clockCheck_(clock) {}

void ConnectionWatch::start(LostHandler onLost) {
  stop();
  onLost_ = std::move(onLost);
  checkedAt_ = clock_.now();
  checkedAtWall_ = clock_.wallNow();
  clockCheck_.startRepeating(kClockCheckPeriod, [this] { checkClocks(); });
}

void ConnectionWatch::stop() {
  onLost_ = nullptr;
  answerDeadline_.cancel();
  tickDeadline_.cancel();
  clockCheck_.cancel();
}

void ConnectionWatch::frameArrived() { answerDeadline_.cancel(); }

void ConnectionWatch::heartbeatSent() {
  // The first unanswered heartbeat sets the limit; later ones do not move it.
  if (!watching() || answerDeadline_.active()) return;
  answerDeadline_.start(kAnswerLimit, [this] {
    lose("nothing came within " + seconds(kAnswerLimit) + " of a heartbeat");
  });
}

void ConnectionWatch::tickArrived() {
  if (!watching()) return;
  tickDeadline_.start(kTickSilenceLimit, [this] {
    lose("the subscribed ticks stopped for " + seconds(kTickSilenceLimit));
  });
}

void ConnectionWatch::tickStreamReplaced() { tickDeadline_.cancel(); }

void ConnectionWatch::checkClocks() {
  auto now = clock_.now();
  auto wallNow = clock_.wallNow();
  auto gap = std::chrono::duration_cast<std::chrono::nanoseconds>(wallNow - checkedAtWall_) -
             std::chrono::duration_cast<std::chrono::nanoseconds>(now - checkedAt_);
  checkedAt_ = now;
  checkedAtWall_ = wallNow;
  // Either way: a suspend moves the wall clock ahead; a clock set back by hand says as little
  // about what the socket missed meanwhile, and a renewal costs a couple of seconds.
  if (gap > kClockJumpLimit || -gap > kClockJumpLimit) {
    lose("the wall clock moved " + seconds(gap) +
         " apart from the monotonic clock (the computer slept, or its clock was set)");
  }
}

void ConnectionWatch::lose(const std::string& reason) {
  auto onLost = std::exchange(onLost_, nullptr);
  stop();
  if (onLost) onLost(reason);
}

}  // namespace nalvor::broker
