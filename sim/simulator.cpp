/*
 * Runs a simulated exchange behind a loopback server on one thread of its own, with a clock that
 * can be paused, sped up or stepped. Requests enter through the ServerHandler side, the clock
 * catches up, the exchange handles them, and its frames leave through the Outbox side to the
 * server. The public methods that touch the exchange go through run(), which hands the work to
 * that thread and waits, so the shared state needs no lock. A single timer wakes the loop for the
 * exchange's next event and is armed again after each piece of work that may have changed it.
 */
#include "sim/simulator.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>
#include <limits>
#include <thread>

#include "platform/error.h"
#include "sim/server.h"

namespace nalvor::sim {

namespace asio = boost::asio;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

ExchangeOptions withStart(ExchangeOptions options, std::optional<std::int64_t> startMs) {
  options.startMs = startMs.value_or(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  return options;
}

}  // namespace

// Everything here lives on the simulator's thread once it runs.
struct Simulator::Impl final : ServerHandler, Outbox {
  // Members initialise in declaration order, which this list relies on: `options` is filled before
  // `exchange` reads it, and `exchange` exists before `anchorSim` takes its time. A speed that is
  // zero, negative or NaN becomes 1.0, since schedule() divides by it.
  explicit Impl(SimulatorOptions simulatorOptions)
      : options(std::move(simulatorOptions)),
        exchange(withStart(options.exchange, options.startMs), *this),
        paused(options.paused),
        speed(options.speed > 0 ? options.speed : 1.0),
        anchorSim(exchange.now()),
        anchorReal(std::chrono::steady_clock::now()) {}

  SimulatorOptions options;
  asio::io_context io;
  // Keeps io.run() from returning while nothing is pending; held from start() until stop().
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  TlsIdentity identity;
  // Null until start(), which schedule(), send() and drop() check. Declared after `io` and
  // `identity`, which it is built from, so it is destroyed before them.
  std::unique_ptr<Server> server;
  Exchange exchange;
  asio::steady_timer timer{io};
  std::thread thread;
  std::uint16_t port = 0;
  std::uint64_t framesSent = 0;

  // The market clock: simulated time is anchored to a real instant and runs at `speed` from it.
  bool paused;
  double speed;
  std::int64_t anchorSim;
  SteadyTime anchorReal;

  // Computed afresh from the anchor on each call, so rounding down to a whole millisecond does not
  // add up between calls. With anchorSim 10,000 and speed 1000, 12 real ms later this gives
  // 22,000.
  std::int64_t simNow() const {
    if (paused) return anchorSim;
    std::chrono::duration<double, std::milli> real = std::chrono::steady_clock::now() - anchorReal;
    return anchorSim + static_cast<std::int64_t>(real.count() * speed);
  }

  // Call it with simNow() before changing `speed` or `paused`; otherwise the real time already
  // elapsed would be counted under the new setting.
  void reanchor(std::int64_t sim) {
    anchorSim = sim;
    anchorReal = std::chrono::steady_clock::now();
  }

  void catchUp() { exchange.advanceTo(simNow()); }

  // Arms the timer for the next tick or held-back reply.
  void schedule() {
    // Whatever ran just before may have changed which event comes next, so the old wait is
    // dropped; its handler gets an error and returns.
    timer.cancel();
    if (paused || !server) return;
    std::int64_t due = exchange.nextEventMs();
    // A market that has played its recording to the end has nothing more to produce.
    if (due == std::numeric_limits<std::int64_t>::max()) return;
    // Turns simulated distance into real time: an event 1,500 ms ahead at speed 1000 is 1.5 ms
    // away, armed as 1,500 microseconds. Whole milliseconds would be too coarse at such speeds. An
    // event already overdue gives 0 and fires at once.
    double realMs = std::max(0.0, static_cast<double>(due - simNow()) / speed);
    timer.expires_after(std::chrono::microseconds(static_cast<std::int64_t>(realMs * 1000)));
    timer.async_wait([this, due](const boost::system::error_code& error) {
      if (error) return;
      // Rounding can wake the timer just short of the event. At speed 3, an event 1,000 ms ahead
      // waits 333,333 microseconds, which simNow() may read as 999; taking `due` as the minimum
      // makes sure the event is reached.
      exchange.advanceTo(std::max(simNow(), due));
      schedule();
    });
  }

  // Jumps the clock, paused or running. A target behind the exchange's own time is raised to it,
  // so simulated time does not go backwards; a running clock carries on from the new anchor.
  void moveClockTo(std::int64_t target) {
    catchUp();
    reanchor(std::max(target, exchange.now()));
    exchange.advanceTo(anchorSim);
  }

  // ServerHandler: the clock catches up before anything is handled, so that every tick that fell
  // due comes first.
  RestResponse rest(const RestRequest& request) override {
    catchUp();
    auto response = exchange.handleRest(request);
    // The request may have created an event earlier than the one the timer was waiting for.
    schedule();
    return response;
  }
  UpgradeVerdict upgrade(std::string_view target) override {
    catchUp();
    return exchange.authorizeUpgrade(target);
  }
  ConnectionId opened(const UpgradeVerdict& verdict) override {
    catchUp();
    return exchange.openConnection(verdict);
  }
  void frame(ConnectionId connection, std::string_view text) override {
    catchUp();
    exchange.handleFrame(connection, text);
    schedule();
  }
  void closed(ConnectionId connection) override { exchange.connectionClosed(connection); }

  // Outbox: the exchange's frames go to the server once it exists.
  void send(ConnectionId connection, std::string frame) override {
    ++framesSent;
    if (server) server->send(connection, std::move(frame));
  }
  void drop(ConnectionId connection, DropKind kind) override {
    if (server) server->drop(connection, kind);
  }
};

Simulator::Simulator(SimulatorOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

// The thread uses Impl, so it must end before impl_ is destroyed; destroying a joinable
// std::thread would also terminate the process.
Simulator::~Simulator() { stop(); }

void Simulator::start() {
  auto& impl = *impl_;
  if (impl.server) throw Error("the simulator is already started");
  impl.identity = impl.options.identity ? *impl.options.identity : makeLoopbackIdentity();
  if (!impl.options.caFile.empty()) writePem(impl.options.caFile, impl.identity.caPem);
  impl.server = std::make_unique<Server>(impl.io, impl.identity, impl);
  // Binding happens on the caller's thread before the loop runs, so a failure is thrown straight
  // to the caller with no thread to clean up.
  impl.port = impl.server->listen(impl.options.port);
  // Takes the port actually bound, which differs from the option when that is 0.
  impl.exchange.setPort(impl.port);
  impl.reanchor(impl.simNow());
  // Must precede the thread: run() returns as soon as it finds no work left.
  impl.work.emplace(impl.io.get_executor());
  impl.schedule();
  // From here on Impl belongs to the new thread, so all the setup above comes first.
  impl.thread = std::thread([&impl] { impl.io.run(); });
}

void Simulator::stop() {
  auto& impl = *impl_;
  // Not started or already stopped: nothing to do, which lets the destructor follow an explicit
  // stop().
  if (!impl.thread.joinable()) return;
  run([&impl](Exchange&) {
    impl.timer.cancel();
    impl.server->stop();
  });
  impl.work.reset();
  // run() calls schedule() after the lambda above, so a timer may be armed again; io.stop() ends
  // the loop whatever is still pending.
  impl.io.stop();
  impl.thread.join();
}

// Catches up first so `fn` sees the exchange at the current simulated time, then re-arms the timer
// for whatever `fn` changed.
void Simulator::run(const std::function<void(Exchange&)>& fn) {
  auto& impl = *impl_;
  auto task = [&impl, &fn] {
    impl.catchUp();
    fn(impl.exchange);
    impl.schedule();
  };
  // With no thread, before start() or after stop(), the work runs directly on the caller. On the
  // simulator's own thread it must too: posting and then waiting would block the very loop that
  // has to run the task.
  if (!impl.thread.joinable() || impl.io.get_executor().running_in_this_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  // Capturing locals by reference works because get() below blocks until the task has finished,
  // then returns or rethrows its exception. The lambdas passed to run() elsewhere rely on the same
  // wait.
  asio::post(impl.io, [&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

// Read without run(): start() sets it before the thread exists and nothing changes it afterwards.
// It is 0 until then.
std::uint16_t Simulator::port() const { return impl_->port; }
const std::string& Simulator::caPem() const { return impl_->identity.caPem; }
std::string Simulator::restBase() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

// The anchor moves before the flag is set, because a paused simNow() returns anchorSim. Paused 300
// real ms after anchor 10,000 at speed 1, the clock stops at 10,300 rather than falling back to
// 10,000.
void Simulator::pause() {
  run([this](Exchange&) {
    impl_->reanchor(impl_->simNow());
    impl_->paused = true;
  });
}

// Re-anchoring at the frozen time leaves the real time spent paused out of the count.
void Simulator::resume() {
  run([this](Exchange&) {
    impl_->reanchor(impl_->simNow());
    impl_->paused = false;
  });
}

void Simulator::setSpeed(double speed) {
  // Written as a negation so that NaN is refused as well.
  if (!(speed > 0)) throw Error("the speed must be above 0");
  run([this, speed](Exchange&) {
    impl_->reanchor(impl_->simNow());
    impl_->speed = speed;
  });
}

void Simulator::stepTicks(int count) {
  if (count <= 0) return;
  run([this, count](Exchange& exchange) {
    // run() has already produced overdue ticks, so counting starts at the next one still to come.
    // A count of 1 lands on that tick, and 3 lands two intervals after it.
    impl_->moveClockTo(exchange.nextTickMs() + (count - 1) * kTickIntervalMs);
  });
}

void Simulator::advance(std::chrono::milliseconds span) {
  run([this, span](Exchange&) { impl_->moveClockTo(impl_->simNow() + span.count()); });
}

// Reports the time the exchange has reached, just after run() has caught it up.
std::int64_t Simulator::nowMs() {
  std::int64_t now = 0;
  run([&now](Exchange& exchange) { now = exchange.now(); });
  return now;
}

void Simulator::failNextRest(RestFault fault) {
  run([&fault](Exchange& exchange) { exchange.failNextRest(std::move(fault)); });
}

void Simulator::failNextCall(std::string call, std::string code, std::string message) {
  run([&](Exchange& exchange) {
    exchange.failNextCall(std::move(call), std::move(code), std::move(message));
  });
}

void Simulator::revokeToken(std::string token) {
  run([&token](Exchange& exchange) { exchange.revokeToken(std::move(token)); });
}

void Simulator::setMarketClosed(const std::string& symbol, bool closed) {
  run([&](Exchange& exchange) { exchange.setMarketClosed(symbol, closed); });
}

void Simulator::setMarketSuspended(const std::string& symbol, bool suspended) {
  run([&](Exchange& exchange) { exchange.setMarketSuspended(symbol, suspended); });
}

void Simulator::refuseNextUpgrade(int status) {
  run([status](Exchange& exchange) { exchange.refuseNextUpgrade(status); });
}

void Simulator::delayNextReply(std::string call, std::chrono::milliseconds delay) {
  run([&call, delay](Exchange& exchange) {
    exchange.delayNextReply(std::move(call), delay.count());
  });
}

void Simulator::swallowNextReply(std::string call) {
  run([&call](Exchange& exchange) { exchange.swallowNextReply(std::move(call)); });
}

void Simulator::sendMalformed(std::optional<ConnectionId> connection, const std::string& text) {
  run([&](Exchange& exchange) { exchange.sendMalformed(connection, text); });
}

void Simulator::drop(std::optional<ConnectionId> connection, DropKind kind) {
  run([&](Exchange& exchange) { exchange.drop(connection, kind); });
}

void Simulator::silence(std::optional<ConnectionId> connection) {
  run([&](Exchange& exchange) { exchange.silence(connection); });
}

void Simulator::setChaos(const ChaosKnobs& knobs) {
  run([&knobs](Exchange& exchange) { exchange.setChaos(knobs); });
}

void Simulator::setContractEnding(ExpiryUpdate expiry, bool duplicateTerminal) {
  run([&](Exchange& exchange) { exchange.setContractEnding(expiry, duplicateTerminal); });
}

void Simulator::scriptQuotes(const std::string& symbol, std::vector<double> quotes) {
  run([&](Exchange& exchange) { exchange.scriptQuotes(symbol, std::move(quotes)); });
}

void Simulator::playRecorded(const std::string& symbol, std::vector<Tick> ticks) {
  run([&](Exchange& exchange) { exchange.playRecorded(symbol, std::move(ticks)); });
}

void Simulator::setBalance(const std::string& accountId, double balance) {
  run([&](Exchange& exchange) { exchange.setBalance(accountId, balance); });
}

std::vector<ClientFrame> Simulator::clientFrames() {
  std::vector<ClientFrame> frames;
  run([&frames](Exchange& exchange) {
    // Copied while the loop is held here, so the caller's list is unaffected by frames that arrive
    // later.
    frames.assign(exchange.clientFrames().begin(), exchange.clientFrames().end());
  });
  return frames;
}

std::vector<RestCall> Simulator::restCalls() {
  std::vector<RestCall> calls;
  run([&calls](Exchange& exchange) {
    calls.assign(exchange.restCalls().begin(), exchange.restCalls().end());
  });
  return calls;
}

std::vector<LedgerEntry> Simulator::ledger() {
  std::vector<LedgerEntry> entries;
  run([&entries](Exchange& exchange) { entries = exchange.ledger(); });
  return entries;
}

std::vector<LedgerEntry> Simulator::takeEndedBefore(std::int64_t epoch) {
  std::vector<LedgerEntry> entries;
  run([&](Exchange& exchange) { entries = exchange.takeEndedBefore(epoch); });
  return entries;
}

std::optional<double> Simulator::balance(const std::string& accountId) {
  std::optional<double> value;
  run([&](Exchange& exchange) { value = exchange.balance(accountId); });
  return value;
}

std::vector<ConnectionInfo> Simulator::connections() {
  std::vector<ConnectionInfo> list;
  run([&list](Exchange& exchange) { list = exchange.connections(); });
  return list;
}

std::optional<Tick> Simulator::lastTick(const std::string& symbol) {
  std::optional<Tick> tick;
  run([&](Exchange& exchange) { tick = exchange.lastTick(symbol); });
  return tick;
}

std::uint64_t Simulator::framesSent() {
  std::uint64_t sent = 0;
  // send() increments the counter on the simulator's thread, so it is read there too.
  run([&](Exchange&) { sent = impl_->framesSent; });
  return sent;
}

void Simulator::clearObservations() {
  run([](Exchange& exchange) { exchange.clearObservations(); });
}

// Polls by scanning the frames the exchange holds, so one that arrived before the call also
// counts. `match` runs on the simulator's thread and delays it. Call this from another thread, as
// sleeping on the loop would keep new frames from arriving.
bool Simulator::waitForClientFrame(const std::function<bool(const ClientFrame&)>& match,
                                   std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool found = false;
    run([&](Exchange& exchange) {
      const auto& frames = exchange.clientFrames();
      found = std::any_of(frames.begin(), frames.end(), match);
    });
    if (found) return true;
    // Checked after looking, so even a zero timeout gets one scan, and a deadline that passes
    // during the sleep still gets a last one.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace nalvor::sim
