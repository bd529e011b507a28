// What one incoming frame costs the broker client in user space, without the network: the
// client's own reading (in place, into typed messages) and dispatch, beside what reading the same
// text into a JSON document costs (member order kept, and nlohmann's plain document), which the
// client now does only for a reply taken whole or a refusal. The frames are the simulator's own,
// recorded: a tick and an update of an open contract with its tick stream.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "broker/broker_client.h"
#include "fake_network.h"
#include "platform/clock.h"

namespace {

using namespace nalvor;

std::string frame(const char* name) {
  std::ifstream in(std::string(NALVOR_BENCH_FRAMES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& tickFrame() {
  static const std::string text = frame("tick.json");
  return text;
}
const std::string& contractFrame() {
  static const std::string text = frame("contract_update.json");
  return text;
}

template <class Document>
void parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto document = Document::parse(text);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void OrderedDocumentTick(benchmark::State& state) { parse<Json>(state, tickFrame()); }
void OrderedDocumentContractUpdate(benchmark::State& state) { parse<Json>(state, contractFrame()); }
void PlainDocumentTick(benchmark::State& state) { parse<nlohmann::json>(state, tickFrame()); }
void PlainDocumentContractUpdate(benchmark::State& state) {
  parse<nlohmann::json>(state, contractFrame());
}

// Reading and dispatch, as the client does for every frame (the tick joins the history).
void ReadAndDispatch(benchmark::State& state, const std::string& text) {
  boost::asio::io_context io;
  platform::VirtualClock clock(io);
  support::FakeHttp http(io);
  support::FakeSockets sockets;
  auto client = broker::BrokerClient::create({clock, http, sockets, support::kFakeRestBase, {}},
                                             "bench-token", "1089");
  // The recorded tick is R_100's. With no socket open the subscription itself fails, but the
  // symbol is followed all the same.
  boost::asio::co_spawn(io, client->subscribeTicks("R_100", {}), [](std::exception_ptr) {});
  io.run();
  for (auto _ : state) client->handleFrame(text);
  if (client->tickHistory().empty() && text == tickFrame()) state.SkipWithError("no tick taken");
}
void ReadAndDispatchTick(benchmark::State& state) { ReadAndDispatch(state, tickFrame()); }
void ReadAndDispatchContractUpdate(benchmark::State& state) {
  ReadAndDispatch(state, contractFrame());
}

BENCHMARK(OrderedDocumentTick);
BENCHMARK(PlainDocumentTick);
BENCHMARK(OrderedDocumentContractUpdate);
BENCHMARK(PlainDocumentContractUpdate);
BENCHMARK(ReadAndDispatchTick);
BENCHMARK(ReadAndDispatchContractUpdate);

}  // namespace

BENCHMARK_MAIN();
