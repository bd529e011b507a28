// The broker client's own cost, against nalvor-sim running as another process, for comparison with
// the broker's official JavaScript client doing the same work (js/deriv_api_client.mjs).
//
// Stream: the client follows the ticks of one index (the terminal shows one symbol's ticks at a
// time, and stops a stream no longer shown) and a batch of contracts on the five; the market is
// stepped through the simulator's control channel and the client's CPU time is taken across the
// frames that step produces. Only this process's CPU counts: the simulator, which writes the
// frames, is the bottleneck of the wall time on two cores.
//
// Trade path: proposal, buy and the contract subscription's acknowledgement, one trade after the
// other. Wall time, this process's CPU time and the simulator's CPU time (from its threads'
// schedstat) are taken over the run; the client-side time is the wall time less the simulator's.
//
// Prints one JSON line with the figures.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker_client.h"
#include "loopback_network.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "sim_process.h"

namespace {

using namespace nalvor;
using namespace nalvor::bench;
namespace asio = boost::asio;

const std::vector<std::string> kSymbols{"R_10", "R_25", "R_50", "R_75", "R_100"};
const std::string kFollowed = "R_100";
// A contract lives from the tick after its purchase to the fifth tick after that.
constexpr int kTicksToSettle = 7;

struct Options {
  int port = 0;
  int controlPort = 0;
  std::string caFile;
  int simPid = 0;
  int rounds = 30;
  int contracts = 20;
  int trades = 200;
};

Options readOptions(int argc, char** argv) {
  Options o;
  const auto given = namedArguments(argc, argv);
  auto number = [&](const char* name, int& into) {
    if (auto it = given.find(name); it != given.end()) into = std::stoi(it->second);
  };
  number("--port", o.port);
  number("--control", o.controlPort);
  number("--sim-pid", o.simPid);
  number("--rounds", o.rounds);
  number("--contracts", o.contracts);
  number("--trades", o.trades);
  if (auto it = given.find("--ca"); it != given.end()) o.caFile = it->second;
  if (o.port == 0 || o.controlPort == 0 || o.caFile.empty() || o.simPid == 0) {
    throw Error(
        "usage: broker_client_bench --port P --control P --ca FILE --sim-pid PID [--rounds N] "
        "[--contracts N] [--trades N]");
  }
  return o;
}

// CPU time of every thread of another process, in seconds, from the scheduler's own accounts.
double otherProcessCpuSeconds(int pid) {
  double total = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "schedstat");
    double runNs = 0;
    if (in >> runNs) total += runNs * 1e-9;
  }
  return total;
}

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs the loop until the operation has ended; its failure is thrown here.
template <class T>
T finish(asio::io_context& io, asio::awaitable<T> operation) {
  bool done = false;
  std::exception_ptr failure;
  std::optional<T> value;
  asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e, T v) {
    failure = e;
    if (!e) value = std::move(v);
    done = true;
  });
  while (!done) io.run_one();
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

void finish(asio::io_context& io, asio::awaitable<void> operation) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(operation), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  while (!done) io.run_one();
  if (failure) std::rethrow_exception(failure);
}

struct Contracts {
  std::int64_t updates = 0;
  int open = 0;
};

broker::BuyResult buyOne(asio::io_context& io, broker::BrokerClient& client,
                         const std::string& symbol) {
  auto proposal = finish(io, client.getProposal({symbol, "CALL", 1, 5, "t", std::nullopt}));
  return finish(io, client.buy(proposal.id, proposal.askPrice));
}

int run(const Options& o) {
  asio::io_context io;
  platform::SteadyClock clock(io);
  support::LoopbackNetwork network(io, readFile(o.caFile), static_cast<std::uint16_t>(o.port));
  auto client = network.client(clock, "bench-token", "1089", [] { return 0.0; });
  SimulatorControl control(o.controlPort);

  finish(io, client->connect("demo", [](const std::string&) {}));

  std::int64_t ticks = 0;
  finish(io, client->subscribeTicks(kFollowed, [&](std::span<const double>) { ++ticks; }));

  Contracts contracts;
  std::int64_t frames = 0;
  double streamCpu = 0;
  for (int round = 0; round < o.rounds; ++round) {
    for (int k = 0; k < o.contracts; ++k) {
      auto bought = buyOne(io, *client, kSymbols[static_cast<std::size_t>(k) % kSymbols.size()]);
      ++contracts.open;
      finish(io, client->subscribeContract(bought.contractId,
                                           [&](const broker::ContractUpdate& update) {
                                             ++contracts.updates;
                                             if (update.sold) --contracts.open;
                                           }));
    }
    const auto ticksBefore = ticks;
    const auto updatesBefore = contracts.updates;
    const auto expectedTicks = ticksBefore + kTicksToSettle;
    const double cpu0 = processCpuSeconds();
    control.command("step " + std::to_string(kTicksToSettle));
    while (ticks < expectedTicks || contracts.open > 0) io.run_one();
    streamCpu += processCpuSeconds() - cpu0;
    frames += (ticks - ticksBefore) + (contracts.updates - updatesBefore);
  }

  const double wall0 = wallSeconds();
  const double cpu0 = processCpuSeconds();
  const double sim0 = otherProcessCpuSeconds(o.simPid);
  for (int t = 0; t < o.trades; ++t) {
    auto bought = buyOne(io, *client, "R_100");
    finish(io, client->subscribeContract(bought.contractId, [](const broker::ContractUpdate&) {}));
  }
  const double simCpu = otherProcessCpuSeconds(o.simPid) - sim0;
  const double tradeCpu = processCpuSeconds() - cpu0;
  const double tradeWall = wallSeconds() - wall0;

  client->close();
  const double perTrade = 1e6 / o.trades;
  std::printf(
      "{\"client\":\"nalvor\",\"frames\":%lld,\"cpu_us_per_frame\":%.3f,\"trades\":%d,"
      "\"trade_wall_us\":%.1f,\"trade_sim_cpu_us\":%.1f,\"trade_client_us\":%.1f,"
      "\"trade_cpu_us\":%.1f}\n",
      static_cast<long long>(frames), streamCpu * 1e6 / static_cast<double>(frames), o.trades,
      tradeWall * perTrade, simCpu * perTrade, (tradeWall - simCpu) * perTrade,
      tradeCpu * perTrade);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return nalvor::bench::reportingFailure("broker_client_bench",
                                         [&] { return run(readOptions(argc, argv)); });
}
