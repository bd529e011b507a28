// A long automatic-trading run of the terminal's trading desk against nalvor-sim in another
// process: the desk, its risk manager, its journal and the broker client over loopback TLS, as the
// terminal runs them, on virtual time that the run moves ten seconds per auto-trader period. Each
// period the auto-trader buys one contract; the market is then stepped until it settles.
//
// Reports this process's resident memory after a warm-up day and at the end (the simulator's
// memory is its own), and its CPU time per trade. Prints one JSON line. The loss limit is lifted
// for the run; with martingale stakes the maximum stake still holds, and a run ends with an error
// at the risk manager's first halt.
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "broker/broker_client.h"
#include "journal/journal.h"
#include "loopback_network.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "sim_process.h"
#include "trading/trading_desk.h"

namespace {

using namespace nalvor;
using namespace nalvor::bench;
namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr int kTicksToSettle = 7;
constexpr double kTradesPerDay = 24 * 3600 / 10.0;

struct Options {
  int port = 0;
  int controlPort = 0;
  std::string caFile;
  double days = 7;
  std::string stakes = "flat";
  bool journal = true;
};

Options readOptions(int argc, char** argv) {
  Options o;
  const auto given = namedArguments(argc, argv);
  if (auto it = given.find("--port"); it != given.end()) o.port = std::stoi(it->second);
  if (auto it = given.find("--control"); it != given.end()) o.controlPort = std::stoi(it->second);
  if (auto it = given.find("--ca"); it != given.end()) o.caFile = it->second;
  if (auto it = given.find("--days"); it != given.end()) o.days = std::stod(it->second);
  if (auto it = given.find("--stakes"); it != given.end()) o.stakes = it->second;
  if (auto it = given.find("--journal"); it != given.end()) o.journal = it->second != "off";
  if (o.port == 0 || o.controlPort == 0 || o.caFile.empty() ||
      (o.stakes != "flat" && o.stakes != "martingale")) {
    throw Error(
        "usage: long_run_bench --port P --control P --ca FILE [--days N] "
        "[--stakes flat|martingale] [--journal on|off]");
  }
  return o;
}

double residentMib() {
  std::ifstream in("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// Runs the loop until `done` holds; a network that stays silent for long ends the run.
void runUntil(asio::io_context& io, const std::function<bool()>& done, const char* what) {
  while (!done()) {
    if (io.run_one_for(10s) == 0)
      throw Error(std::string("nothing arrived while waiting for ") + what);
  }
}

int run(const Options& o) {
  asio::io_context io;
  platform::VirtualClock clock(io);
  support::LoopbackNetwork network(io, readFile(o.caFile), static_cast<std::uint16_t>(o.port));
  auto client = network.client(clock, "bench-token", "1089", [] { return 0.0; });
  SimulatorControl control(o.controlPort);
  control.command("set-balance DOT90004580 10000000");

  // The journal lives in memory-backed storage where there is one: its commits are synchronous.
  const auto folder =
      std::filesystem::path(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp") /
      ("nalvor-long-run-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // Without the journal the desk keeps none, as one configured so; a journal that failed to open
  // (a link with a failure) would rightly halt automatic trading at the first buy.
  trading::JournalLink journalLink;
  if (o.journal)
    journalLink = {std::make_shared<journal::Journal>(folder / journal::Journal::kFileName), {}};

  bool connected = false;
  std::exception_ptr connectFailure;
  asio::co_spawn(io, client->connect("demo", [](const std::string&) {}), [&](std::exception_ptr e) {
    connectFailure = e;
    connected = true;
  });
  runUntil(
      io, [&] { return connected; }, "the connection");
  if (connectFailure) std::rethrow_exception(connectFailure);

  trading::StatusLine status;
  trading::TradingDesk desk(clock, io.get_executor(), status, {}, journalLink);
  desk.attachClient(client);
  clock.settle();
  desk.setDailyLossLimit(1e7);
  desk.setMaxStake(2000);
  if (o.stakes == "martingale") {
    desk.setUseMartingale(true);
    desk.setMaxConsecutiveLosses(1000);
  }
  desk.setAutoTrade(true);

  const auto trades = static_cast<long>(o.days * kTradesPerDay);
  const long warmUp = std::min(trades / 7, static_cast<long>(kTradesPerDay));
  double rssAfterWarmUp = 0;
  double cpuAfterWarmUp = 0;
  const long lastTenth = trades - trades / 10;
  double cpuAtLastTenth = 0;
  Json lastSettled;
  auto newestSettled = [&] {
    const auto& recent = desk.state().recentTrades;
    return recent.empty() ? Json() : recent[0].id;
  };
  for (long t = 0; t < trades; ++t) {
    if (t == warmUp) {
      rssAfterWarmUp = residentMib();
      cpuAfterWarmUp = processCpuSeconds();
    }
    if (t == lastTenth) cpuAtLastTenth = processCpuSeconds();
    clock.advance(trading::AutoTrader::kPeriod);
    runUntil(
        io, [&] { return !desk.state().tradeInFlight; }, "the trade");
    if (!desk.state().autoTrade) throw Error("automatic trading stopped: " + status.text());
    control.command("step " + std::to_string(kTicksToSettle));
    runUntil(
        io, [&] { return newestSettled() != lastSettled; }, "the settlement");
    lastSettled = newestSettled();
    clock.settle();
  }
  const double end = processCpuSeconds();
  const double measured = static_cast<double>(trades - warmUp);
  std::printf(
      "{\"days\":%g,\"stakes\":\"%s\",\"journal\":%s,\"trades\":%ld,"
      "\"rss_after_warm_up_mib\":%.2f,\"rss_end_mib\":%.2f,\"growth_mib\":%.2f,"
      "\"cpu_ms_per_trade\":%.4f,\"cpu_ms_per_trade_last_tenth\":%.4f}\n",
      o.days, o.stakes.c_str(), o.journal ? "true" : "false", trades, rssAfterWarmUp, residentMib(),
      residentMib() - rssAfterWarmUp, (end - cpuAfterWarmUp) * 1e3 / measured,
      (end - cpuAtLastTenth) * 1e3 / static_cast<double>(trades - lastTenth));
  client->close();
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return nalvor::bench::reportingFailure("long_run_bench",
                                         [&] { return run(readOptions(argc, argv)); });
}
