#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>

#include "broker/broker_client.h"
#include "journal/csv_export.h"
#include "platform/async.h"
#include "platform/error.h"
#include "replay/in_process_broker.h"
#include "replay/replay.h"
#include "replay/replay_desk.h"
#include "sim/market.h"
#include "trading/trading_desk.h"

namespace nalvor::replay {

namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;

// The progress is published every so many ticks: often enough for a bar, rarely enough to cost
// nothing.
constexpr std::size_t kProgressEvery = 512;

std::int64_t wallMs(platform::WallTime time) {
  return std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
}

// What the longest run of losses in a row cost, in the order the contracts settled; of equally
// long runs, the costliest.
double worstLosingRun(std::vector<journal::Entry> entries) {
  std::erase_if(entries, [](const auto& entry) { return !entry.settlement; });
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.settlement->settledAt < b.settlement->settledAt;
  });
  int longest = 0;
  int length = 0;
  double worst = 0;
  double cost = 0;
  for (const auto& entry : entries) {
    if (entry.settlement->status == "won") {
      length = 0;
      cost = 0;
      continue;
    }
    ++length;
    cost += -entry.settlement->profit.value_or(-entry.contract.stake);
    if (length > longest || (length == longest && cost > worst)) {
      longest = length;
      worst = cost;
    }
  }
  return worst;
}

// The whole run's equity curve in at most the card's number of points: a session's curve keeps
// its latest stretch, but a replay is looked at whole. Evenly spaced contracts, the first and the
// last among them, and the peak and trough of the largest drawdown, so that its marker stands on
// the curve.
std::vector<journal::EquityPoint> wholeCurve(const std::vector<journal::Entry>& entries,
                                             const journal::Drawdown& drawdown) {
  std::vector<const journal::Entry*> settled;
  for (const auto& entry : entries) {
    if (entry.settlement) settled.push_back(&entry);
  }
  std::stable_sort(settled.begin(), settled.end(), [](const auto* a, const auto* b) {
    return a->settlement->settledAt < b->settlement->settledAt;
  });
  std::vector<journal::EquityPoint> curve;
  curve.reserve(settled.size());
  double profitLoss = 0;
  for (const auto* entry : settled) {
    profitLoss += entry->settlement->profit.value_or(0);
    curve.push_back({entry->settlement->settledAt, profitLoss});
  }
  constexpr std::size_t limit = journal::Statistics::kEquityPoints;
  if (curve.size() <= limit) return curve;

  auto isMarked = [&](const journal::EquityPoint& point) {
    return point.settledAt == drawdown.peakAt || point.settledAt == drawdown.troughAt;
  };
  std::vector<journal::EquityPoint> kept;
  kept.reserve(limit);
  const std::size_t spaced = limit - 2;
  std::size_t next = 0;
  for (std::size_t i = 0; i < curve.size(); ++i) {
    bool evenly = next < spaced && i == (next * (curve.size() - 1)) / (spaced - 1);
    if (evenly) ++next;
    if (evenly || isMarked(curve[i])) kept.push_back(curve[i]);
  }
  return kept;
}

}  // namespace

ReplayResult replayTicks(const TradingSettings& settings,
                         const std::vector<journal::RecordedTick>& recorded, RunControl& control) {
  ReplayResult result;
  result.odds = contractOdds(settings);
  result.expectedLossPerContract =
      expectedLossPerUnit(result.odds.winProbability, result.odds.payoutRatio);
  control.progress = 0;

  // The recording's symbol is the one traded; ticks of any other are not part of it.
  const std::string symbol = recorded.empty() ? settings.symbol : recorded.front().symbol;
  std::vector<journal::RecordedTick> ticks;
  ticks.reserve(recorded.size());
  for (const auto& tick : recorded) {
    if (tick.symbol != symbol) continue;
    if (!ticks.empty() && tick.epoch <= ticks.back().epoch) continue;  // oldest first, once each
    ticks.push_back(tick);
  }
  if (ticks.empty()) {
    control.progress = 1;
    return result;
  }

  sim::ExchangeOptions options = replayExchange(ticks);
  const std::int64_t startMs = options.startMs;
  std::vector<sim::Tick> market;
  market.reserve(ticks.size());
  for (const auto& tick : ticks) market.push_back({tick.epoch, tick.quote});

  asio::io_context io;
  platform::VirtualClock clock(io, platform::WallTime(milliseconds(startMs)));
  InProcessBroker broker(io, std::move(options));
  sim::Exchange& exchange = broker.exchange();
  exchange.playRecorded(symbol, std::move(market));

  // The replay's own journal, in memory: the real one is never opened.
  auto journal = std::make_shared<journal::Journal>(journal::Journal::InMemory{});
  trading::StatusLine status;
  RunEvents events(status, clock);
  trading::TradingDesk desk(clock, io.get_executor(), status, [&events] { events.changed(); },
                            {.journal = journal});
  events.watch(desk);
  applySettings(desk, settings, symbol);

  auto client = broker::BrokerClient::create(
      {clock, broker.http(), broker.sockets(), InProcessBroker::kRestBase, [] { return 0.5; }},
      "replay", "1");
  bool connected = false;
  std::string failure;
  auto connect = [&]() -> asio::awaitable<void> {
    co_await client->connect("demo", nullptr);
    connected = true;
  };
  platform::spawn(io.get_executor(), connect(),
                  [&failure](const std::exception_ptr& e) { failure = platform::messageOf(e); });
  clock.settle();
  if (!connected) {
    throw Error("the replay's broker could not be reached: " +
                (failure.empty() ? std::string("no answer") : failure));
  }
  desk.attachClient(client);
  desk.setAutoTrade(true);
  clock.settle();

  // Virtual time: to the next tick or timer, whichever comes first; everything that follows from
  // it runs before time moves again. Timers due at the moment of a tick run before it, so a buy
  // made then enters on the tick after.
  const std::size_t total = ticks.size();
  std::size_t reported = 0;
  while (exchange.recordedTicksPlayed() < total) {
    if (control.cancelled.load(std::memory_order_relaxed)) {
      result.cancelled = true;
      break;
    }
    // Nothing more can happen once automatic trading has stopped and no contract is left open.
    if (!desk.state().autoTrade && !desk.state().tradeInFlight && exchange.openContracts() == 0) {
      break;
    }
    const std::int64_t now = wallMs(clock.wallNow());
    std::int64_t next = exchange.nextEventMs();
    if (auto due = clock.nextDue()) {
      next = std::min(next,
                      now + std::chrono::duration_cast<milliseconds>(*due - clock.now()).count());
    }
    next = std::max(next, now);
    // The timers of the moment run at the exchange's same moment, then its tick comes.
    exchange.advanceBefore(next);
    clock.advance(milliseconds(next - now));
    exchange.advanceTo(next);
    clock.settle();
    if (auto played = exchange.recordedTicksPlayed(); played - reported >= kProgressEvery) {
      reported = played;
      control.progress.store(static_cast<double>(played) / static_cast<double>(total),
                             std::memory_order_relaxed);
    }
  }
  clock.settle();

  result.ticks = exchange.recordedTicksPlayed();
  result.contracts = journal->entries(client->accountId());
  result.statistics = journal::statisticsOf(result.contracts);
  result.statistics.equity = wholeCurve(result.contracts, result.statistics.largestDrawdown);
  result.worstLosingRunAmount = worstLosingRun(result.contracts);
  result.events = events.take();
  control.progress = result.cancelled ? static_cast<double>(result.ticks) / total : 1.0;
  // What is still under way (a trade of a cancelled run) ends while the desk is there to hear it.
  client->close();
  clock.settle();
  return result;
}

std::filesystem::path exportCsv(const ReplayResult& result, const std::filesystem::path& folder,
                                platform::WallTime now) {
  std::string symbol =
      result.contracts.empty() ? std::string("none") : result.contracts.front().contract.symbol;
  for (auto& c : symbol) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_';
    if (!plain) c = '_';
  }
  return journal::writeCsv(result.contracts, folder,
                           "nalvor-replay-" + symbol + "-" + journal::fileStamp(now) + ".csv");
}

}  // namespace nalvor::replay
