// The odds of a session: how long the simulation of many sessions of automatic trading takes on
// the two worker threads the terminal gives it. Each case runs once (a case is already thousands
// of sessions). Three settings: the defaults (flat $1 rises on R_100, halted at the $100 daily loss
// limit after about 200 contracts), the defaults with martingale (most sessions end at the losing
// streak breaker or Max Stake), and flat stakes with the loss limit lifted, whose sessions all run
// to their end: those show how the time grows with the number of sessions and their length.
#include <benchmark/benchmark.h>

#include <chrono>

#include "replay/replay.h"

namespace {

using namespace nalvor;

enum Settings { kDefaults, kMartingale, kNoLimit };

replay::TradingSettings settingsOf(int kind) {
  replay::TradingSettings settings;
  if (kind == kMartingale) settings.risk.useMartingale = true;
  if (kind == kNoLimit) settings.risk.dailyLossLimit = 1e12;
  return settings;
}

void RiskOfRuin(benchmark::State& state) {
  const auto settings = settingsOf(static_cast<int>(state.range(2)));
  replay::OddsOptions options;
  options.sessions = static_cast<int>(state.range(0));
  options.sessionMinutes = static_cast<int>(state.range(1));
  options.threads = 2;
  replay::OddsResult result;
  std::chrono::duration<double, std::micro> spent{0};
  for (auto _ : state) {
    replay::RunControl control;
    const auto started = std::chrono::steady_clock::now();
    result = replay::simulateSessions(settings, options, control);
    spent += std::chrono::steady_clock::now() - started;
    benchmark::DoNotOptimize(result);
  }
  const double sessions = static_cast<double>(options.sessions) * state.iterations();
  state.counters["us_per_session"] = spent.count() / sessions;
  state.counters["contracts_per_session"] = result.meanContracts;
  state.counters["ns_per_contract"] = spent.count() * 1000 / (sessions * result.meanContracts);
}

void cases(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"sessions", "minutes", "settings"});
  bench->Args({10000, 60, kDefaults});
  bench->Args({10000, 60, kMartingale});
  for (int sessions : {1000, 10000, 100000}) {
    for (int minutes : {60, 480}) bench->Args({sessions, minutes, kNoLimit});
  }
}

BENCHMARK(RiskOfRuin)->Apply(cases)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
