/*
 * Runs callbacks after a delay, either on Asio timers against scaled real time or from an ordered
 * queue whose time moves by explicit calls. Both clocks hand out rising ids and forget an id
 * before its callback runs, so cancelling it from inside that callback does nothing. Timer works
 * on either through the Clock interface and builds repetition from one-shot schedules, each armed
 * by the expiry before it.
 */
#include "platform/clock.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace nalvor::platform {

struct SteadyClock::Entry {
  explicit Entry(boost::asio::io_context& io) : timer(io) {}
  boost::asio::steady_timer timer;
  bool cancelled = false;
};

SteadyClock::SteadyClock(boost::asio::io_context& io, double speed)
    : io_(io),
      speed_(speed > 0 ? speed : 1.0),
      realStart_(std::chrono::steady_clock::now()),
      wallStart_(std::chrono::system_clock::now()) {}

SteadyClock::~SteadyClock() {
  for (auto& [id, entry] : entries_) {
    entry->cancelled = true;
    entry->timer.cancel();
  }
}

TimePoint SteadyClock::now() const {
  auto real = std::chrono::steady_clock::now() - realStart_;
  return realStart_ +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(real * speed_);
}

WallTime SteadyClock::wallNow() const {
  auto real = std::chrono::steady_clock::now() - realStart_;
  return wallStart_ +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(real * speed_);
}

Clock::TimerId SteadyClock::schedule(Millis delay, std::function<void()> fn) {
  auto id = nextId_++;
  auto entry = std::make_shared<Entry>(io_);
  // Turns clock time into real time: at speed 10, a 500 ms delay waits 50 ms.
  entry->timer.expires_after(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay / speed_));
  entries_.emplace(id, entry);
  // Cancelling an Asio timer cannot recall a handler already queued, so the handler checks the
  // flag on the shared entry before it touches the clock, which may be gone by then.
  entry->timer.async_wait([this, id, entry, fn = std::move(fn)](const boost::system::error_code&) {
    if (entry->cancelled) return;
    entries_.erase(id);
    fn();
  });
  return id;
}

void SteadyClock::cancel(TimerId id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  it->second->cancelled = true;
  it->second->timer.cancel();
  entries_.erase(it);
}

VirtualClock::VirtualClock(boost::asio::io_context& io, WallTime wallStart)
    : io_(io), start_(TimePoint{} + std::chrono::hours(1)), now_(start_), wallStart_(wallStart) {}

WallTime VirtualClock::wallNow() const {
  return wallStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          now_ - start_ + wallOffset_);
}

Clock::TimerId VirtualClock::schedule(Millis delay, std::function<void()> fn) {
  auto id = nextId_++;
  auto due = now_ + (delay.count() > 0 ? delay : Millis(0));
  // Keyed by due time, then id: timers due at the same instant fire in the order they were
  // scheduled.
  queue_.emplace(std::make_pair(due, id), std::move(fn));
  due_.emplace(id, due);
  return id;
}

void VirtualClock::cancel(TimerId id) {
  auto it = due_.find(id);
  if (it == due_.end()) return;
  queue_.erase(std::make_pair(it->second, id));
  due_.erase(it);
}

void VirtualClock::settle() {
  // poll() leaves the context stopped once it runs out of work, and a stopped context runs nothing
  // until restarted.
  io_.restart();
  io_.poll();
  // Timers due now (zero delays) count as ready work too.
  while (!queue_.empty() && queue_.begin()->first.first <= now_) {
    auto node = queue_.extract(queue_.begin());
    due_.erase(node.key().second);
    node.mapped()();
    io_.restart();
    io_.poll();
  }
}

void VirtualClock::advance(Millis span) {
  auto target = now_ + span;
  settle();
  while (!queue_.empty() && queue_.begin()->first.first <= target) {
    auto node = queue_.extract(queue_.begin());
    // Time halts at each due moment, so the callback reads its own due time and what it schedules
    // can still fire in this call: advancing 100 ms over a new 30 ms repeating Timer fires it at
    // 30, 60 and 90.
    now_ = node.key().first;
    due_.erase(node.key().second);
    node.mapped()();
    settle();
  }
  now_ = target;
  settle();
}

void Timer::start(Millis delay, std::function<void()> fn) {
  cancel();
  period_ = Millis(0);
  fn_ = std::make_shared<std::function<void()>>(std::move(fn));
  arm(clock_->now() + delay);
}

void Timer::startRepeating(Millis period, std::function<void()> fn) {
  cancel();
  period_ = period.count() > 0 ? period : Millis(1);
  fn_ = std::make_shared<std::function<void()>>(std::move(fn));
  arm(clock_->now() + period_);
}

void Timer::arm(TimePoint target) {
  // Measured back from the fixed target, so lateness does not add up: with a 100 ms period, a call
  // that comes at 103 waits 97 to reach 200.
  auto delay = std::chrono::duration_cast<Millis>(target - clock_->now());
  auto fn = fn_;
  id_ = clock_->schedule(delay, [this, fn, target] {
    id_ = 0;
    // The next expiry is armed before the call, so the call may cancel or restart the timer. A
    // one-shot timer lets go of its function here; the call runs on this expiry's own copy.
    if (period_.count() > 0) {
      arm(target + period_);
    } else {
      fn_.reset();
    }
    (*fn)();
  });
}

void Timer::cancel() {
  if (id_ != 0) clock_->cancel(id_);
  id_ = 0;
  // What the function holds (often its owner) must not outlive a timer that can no longer fire.
  fn_.reset();
}

}  // namespace nalvor::platform
