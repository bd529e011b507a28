/*
 * Runs timers and coroutines on simulated time, so the tests need no real waiting. A test builds a
 * VirtualClock on an io_context, sets timers on it directly or through a Timer, and moves time by
 * hand with advance; the promise tests call settle to let a spawned coroutine run. Callbacks and
 * coroutines write into the test's locals by reference, so those locals must live until the work
 * is done.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/async.h"

namespace nalvor::platform {
namespace {

using namespace std::chrono_literals;

TEST(VirtualClock, FiresTimersInOrderOnlyWhenTimeReachesThem) {
  boost::asio::io_context io;
  VirtualClock clock(io);
  std::vector<int> fired;
  clock.schedule(30ms, [&] { fired.push_back(30); });
  clock.schedule(10ms, [&] { fired.push_back(10); });
  auto cancelled = clock.schedule(20ms, [&] { fired.push_back(20); });
  clock.cancel(cancelled);
  clock.advance(9ms);
  EXPECT_TRUE(fired.empty());
  // 9 ms and 21 ms make exactly 30 ms, so the last timer is due on the boundary itself and must
  // still fire.
  clock.advance(21ms);
  EXPECT_EQ(fired, (std::vector<int>{10, 30}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(Timer, RepeatsAtAFixedRateFromOneFullPeriodAfterStart) {
  boost::asio::io_context io;
  VirtualClock clock(io);
  Timer timer(clock);
  std::vector<long> at;
  auto start = clock.now();
  timer.startRepeating(10s, [&] {
    // The callback reads the clock while advance is still under way and must see its own due time:
    // 10, 20 and 30, not the 35 that advance is heading for.
    at.push_back(std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count());
  });
  clock.advance(35s);
  EXPECT_EQ(at, (std::vector<long>{10, 20, 30}));
  timer.cancel();
  clock.advance(30s);
  EXPECT_EQ(at.size(), 3u);
}

TEST(Timer, ACallbackMayCancelItsOwnRepeatingTimer) {
  boost::asio::io_context io;
  VirtualClock clock(io);
  Timer timer(clock);
  int calls = 0;
  timer.startRepeating(1s, [&] {
    // The second call, at 2 s, cancels the timer from inside its own function; the 8 s left in the
    // advance must bring no third call.
    if (++calls == 2) timer.cancel();
  });
  clock.advance(10s);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(timer.active());
}

// A timer's function often holds its owner (a client, a trader): a timer that can no longer fire
// must let go of it, or the owner lives on.
TEST(Timer, LetsGoOfItsFunctionOnceItCanNoLongerFire) {
  struct Case {
    const char* name;
    std::function<void(Timer&, VirtualClock&)> end;
  };
  const Case cases[] = {
      {"cancelled one-shot", [](Timer& t, VirtualClock&) { t.cancel(); }},
      {"fired one-shot", [](Timer&, VirtualClock& c) { c.advance(2s); }},
      {"replaced", [](Timer& t, VirtualClock&) { t.start(1s, [] {}); }},
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    VirtualClock clock(io);
    Timer timer(clock);
    auto owner = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owner;
    // The move leaves the closure as the sole owner, so the weak pointer expires once the last
    // copy of the function is destroyed.
    timer.start(1s, [held = std::move(owner)] {});
    c.end(timer, clock);
    EXPECT_TRUE(watch.expired()) << c.name;
  }

  boost::asio::io_context io;
  VirtualClock clock(io);
  Timer timer(clock);
  auto owner = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owner;
  timer.startRepeating(1s, [held = std::move(owner)] {});
  clock.advance(3s);
  EXPECT_FALSE(watch.expired()) << "a repeating timer keeps its function while it runs";
  timer.cancel();
  EXPECT_TRUE(watch.expired()) << "cancelled repeating timer";
}

TEST(Promise, TheWaiterResumesAfterTheSettlingHandlerHasFinished) {
  boost::asio::io_context io;
  VirtualClock clock(io);
  Promise<int> reply;
  std::vector<std::string> order;
  // The coroutine's lambda must outlive the coroutine, which refers to its captures.
  auto waiter = [&]() -> boost::asio::awaitable<void> {
    int value = co_await reply.wait();
    order.push_back("resumed " + std::to_string(value));
  };
  spawn(io.get_executor(), waiter(), nullptr);
  // Settling first puts the waiter at its co_await, so resolve meets a suspended coroutine that it
  // must not resume in place.
  clock.settle();
  reply.resolve(7);
  order.push_back("handler finished");
  clock.settle();
  EXPECT_EQ(order, (std::vector<std::string>{"handler finished", "resumed 7"}));
}

TEST(Promise, AFailureReachesTheWaiterAsAnException) {
  boost::asio::io_context io;
  VirtualClock clock(io);
  Promise<int> reply;
  std::string caught;
  auto waiter = [&]() -> boost::asio::awaitable<void> {
    try {
      co_await reply.wait();
    } catch (const std::exception& e) {
      caught = e.what();
    }
  };
  spawn(io.get_executor(), waiter(), nullptr);
  // No settle separates spawn from reject, so the failure must reach the waiter even if it has not
  // started waiting yet.
  reply.reject(std::make_exception_ptr(std::runtime_error("TIMEOUT")));
  clock.settle();
  EXPECT_EQ(caught, "TIMEOUT");
}

}  // namespace
}  // namespace nalvor::platform
