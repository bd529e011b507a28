// How fast the simulator streams to one loopback client over TLS. The market clock is stepped by
// hand, so every step yields a known number of tick frames (five indices subscribed), and the
// client reads them all. Two clients: a Beast WebSocket client reading message by message (what
// a real client pays), and a raw reader that splits frames itself, so that the simulator, not
// the client, bounds the rate. The simulator thread's own CPU time per frame is reported too.
#include <benchmark/benchmark.h>
#include <time.h>

#include "loopback_client.h"
#include "sim/simulator.h"

namespace {

using namespace nalvor;
using simtest::WsClient;

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void streamTicks(benchmark::State& state, WsClient::Reading reading) {
  const int ticksPerStep = static_cast<int>(state.range(0));
  sim::SimulatorOptions options;
  options.paused = true;
  options.exchange.rateLimits = false;
  sim::Simulator simulator(options);
  simulator.start();

  auto otp = simtest::httpsRequest(simulator.port(), simulator.caPem(), "POST",
                                   "/trading/v1/options/accounts/DOT90004580/otp",
                                   {{"Authorization", "Bearer b"}, {"Deriv-App-ID", "1"}});
  WsClient client(simulator.caPem());
  if (client.open(otp.json()["data"]["url"].get<std::string>(), reading) != 101) {
    state.SkipWithError("the WebSocket did not open");
    return;
  }
  client.send(R"({"ticks":["R_10","R_25","R_50","R_75","R_100"],"subscribe":1,"req_id":1})");
  if (reading == WsClient::Reading::Raw) {
    client.countFrames(5);
  } else {
    for (int i = 0; i < 5; ++i) client.receive();
  }

  const std::int64_t framesPerStep = 5LL * ticksPerStep;
  std::int64_t bytes = 0;
  double simulatorCpu = 0;
  for (auto _ : state) {
    double before = 0;
    simulator.run([&](sim::Exchange&) { before = threadCpuSeconds(); });
    simulator.stepTicks(ticksPerStep);
    if (reading == WsClient::Reading::Raw) {
      bytes +=
          static_cast<std::int64_t>(client.countFrames(static_cast<std::size_t>(framesPerStep)));
    } else {
      for (std::int64_t i = 0; i < framesPerStep; ++i) {
        auto frame = client.receive(std::chrono::seconds(10));
        if (!frame) {
          state.SkipWithError("a frame did not arrive");
          return;
        }
        bytes += static_cast<std::int64_t>(frame->size());
      }
    }
    simulator.run([&](sim::Exchange&) { simulatorCpu += threadCpuSeconds() - before; });
  }
  const auto frames = static_cast<double>(state.iterations() * framesPerStep);
  state.SetBytesProcessed(bytes);
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
  state.counters["simulator_cpu_us_per_frame"] = simulatorCpu * 1e6 / frames;
}

void SimulatorStreamsTicksToBeastClient(benchmark::State& state) {
  streamTicks(state, WsClient::Reading::Messages);
}
void SimulatorStreamsTicksToRawReader(benchmark::State& state) {
  streamTicks(state, WsClient::Reading::Raw);
}
BENCHMARK(SimulatorStreamsTicksToBeastClient)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SimulatorStreamsTicksToRawReader)
    ->Arg(2000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
