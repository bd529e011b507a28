// A replay of one recorded day of one symbol: 86 400 one-second ticks of 1HZ100V drawn from the
// simulator's market model, traded by the terminal's desk in virtual time against the simulator's
// rules in this process (replay::replayTicks, as the program runs it). Each iteration is one whole
// replay; the counters say how far it went (a halt ends a replay early) and what it traded.
#include <benchmark/benchmark.h>

#include <vector>

#include "journal/tick_store.h"
#include "replay/replay.h"
#include "sim/market.h"

namespace {

using namespace nalvor;

constexpr std::int64_t kFirstEpoch = 1798761600;  // 2027-01-01T00:00:00Z
constexpr std::size_t kDay = 86400;

const std::vector<journal::RecordedTick>& recordedDay() {
  static const auto ticks = [] {
    std::vector<sim::SymbolSpec> specs;
    for (const auto& spec : sim::syntheticIndices()) {
      if (spec.symbol == "1HZ100V") specs.push_back(spec);
    }
    sim::Market market(specs, 13, kFirstEpoch);
    std::vector<journal::RecordedTick> day;
    day.reserve(kDay);
    for (std::size_t i = 0; i < kDay; ++i) {
      auto epoch = kFirstEpoch + static_cast<std::int64_t>(i);
      market.advance(0, epoch);
      day.push_back({"1HZ100V", epoch, market.last(0).quote, specs.front().decimals});
    }
    return day;
  }();
  return ticks;
}

void replayDay(benchmark::State& state, const replay::TradingSettings& settings) {
  const auto& day = recordedDay();
  replay::ReplayResult result;
  for (auto _ : state) {
    replay::RunControl control;
    result = replay::replayTicks(settings, day, control);
    benchmark::DoNotOptimize(result);
  }
  state.counters["ticks"] = static_cast<double>(result.ticks);
  state.counters["contracts"] = static_cast<double>(result.contracts.size());
  state.counters["halts"] = static_cast<double>(result.events.size());
  state.counters["ticks_per_s"] = benchmark::Counter(
      static_cast<double>(result.ticks) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// CALL, stake 1, AUTO-TRADE every 10 s. The desk's default limits stay: five losses in a row, or
// $100 lost, would halt; the limits are lifted so that the whole day is traded.
void ReplayDayDefaultSettings(benchmark::State& state) {
  replay::TradingSettings settings;
  settings.risk.maxConsecutiveLosses = 100000;
  settings.risk.dailyLossLimit = 1e9;
  replayDay(state, settings);
}

// A martingale of 1.5 after each loss, halted by 15 losses in a row or a stake above 500: the
// stakes change with every settlement, and the day is traded to its end on this series.
void ReplayDayMartingale(benchmark::State& state) {
  replay::TradingSettings settings;
  settings.risk.useMartingale = true;
  settings.risk.martingaleMultiplier = 1.5;
  settings.risk.maxConsecutiveLosses = 15;
  settings.risk.maxStake = 500;
  settings.risk.dailyLossLimit = 1e9;
  replayDay(state, settings);
}

// The desk's defaults as they are: the run ends at its first halt.
void ReplayDayUntilTheFirstHalt(benchmark::State& state) {
  replayDay(state, replay::TradingSettings{});
}

// The default settings with the trading day on: after each settlement the desk reads the day's
// figures back from the journal, so a day costs in proportion to the square of its contracts.
void ReplayDayWithTheTradingDay(benchmark::State& state) {
  replay::TradingSettings settings;
  settings.risk.maxConsecutiveLosses = 100000;
  settings.risk.dailyLossLimit = 1e9;
  settings.money.tradingDayOn = true;
  replayDay(state, settings);
}

}  // namespace

BENCHMARK(ReplayDayDefaultSettings)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(ReplayDayMartingale)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(ReplayDayUntilTheFirstHalt)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayDayWithTheTradingDay)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
