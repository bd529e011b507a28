// The crash trader: the terminal's own trading code without its window, for the crash harness to
// kill. The trading desk writes the real journal file and trades through the program's real HTTPS
// and WebSocket clients with a broker simulator running in another process on loopback, its clock
// running as many times faster than real time as the simulator's.
//
// "trade" connects, lets the desk's start-up recovery run, trades automatically for the given real
// time (exporting the journal as CSV now and then when asked) and then comes to rest as "settle"
// does. "settle" connects, lets the recovery run, keeps the auto-trader off and waits until the
// journal holds no open contract and no pending buy and nothing is in flight; exits 0 then, 4 when
// the limit passes first.
//
// Every contract the desk counts as settled is written to the report file, one line each, as it
// happens, so that the harness sees what a run counted even when it was killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal_file.h"
#include "loopback_network.h"
#include "platform/clock.h"
#include "trading/trade_record.h"
#include "trading/trading_desk.h"

namespace nalvor::crash {
namespace {

using namespace std::chrono_literals;
using RealClock = std::chrono::steady_clock;

// Long enough for a buy in doubt to be looked for among the account's contracts (LostBuys lists
// them again a few seconds after a failed buy) once nothing else is in flight.
constexpr auto kQuietBeforeRest = 30s;

struct Options {
  std::uint16_t port = 0;
  std::string caFile;
  std::string journal;
  std::string report;
  std::string accountType = "demo";
  bool trade = true;
  bool martingale = false;
  double seconds = 10;     // of trading, in real time
  double speed = 10;       // the simulator's
  double exportEvery = 0;  // simulated seconds between exports; 0: none
  std::string exportDir;
  double settleLimit = 120;  // real seconds
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << problem << "\n"
            << "usage: nalvor_crash_trader --port N --ca FILE --journal FILE --report FILE\n"
            << "         [--account demo|real] [--mode trade|settle] [--stakes flat|martingale]\n"
            << "         [--seconds S] [--speed X] [--export-every S --export-dir DIR]\n"
            << "         [--settle-limit S]\n"
            << "The broker token is read from NALVOR_CRASH_TOKEN.\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) usage("missing value for " + name);
    std::string value = argv[++i];
    try {
      if (name == "--port") {
        o.port = static_cast<std::uint16_t>(std::stoul(value));
      } else if (name == "--ca") {
        o.caFile = value;
      } else if (name == "--journal") {
        o.journal = value;
      } else if (name == "--report") {
        o.report = value;
      } else if (name == "--account") {
        if (value != "demo" && value != "real") usage("--account takes demo or real");
        o.accountType = value;
      } else if (name == "--mode") {
        if (value != "trade" && value != "settle") usage("--mode takes trade or settle");
        o.trade = value == "trade";
      } else if (name == "--stakes") {
        if (value != "flat" && value != "martingale") usage("--stakes takes flat or martingale");
        o.martingale = value == "martingale";
      } else if (name == "--seconds") {
        o.seconds = std::stod(value);
      } else if (name == "--speed") {
        o.speed = std::stod(value);
      } else if (name == "--export-every") {
        o.exportEvery = std::stod(value);
      } else if (name == "--export-dir") {
        o.exportDir = value;
      } else if (name == "--settle-limit") {
        o.settleLimit = std::stod(value);
      } else {
        usage("unknown option " + name);
      }
    } catch (const std::logic_error&) {
      usage("unreadable value for " + name + ": " + value);
    }
  }
  if (!o.port || o.caFile.empty() || o.journal.empty() || o.report.empty()) {
    usage("--port, --ca, --journal and --report are needed");
  }
  if (o.speed <= 0) usage("--speed must be positive");
  if (o.exportEvery > 0 && o.exportDir.empty()) usage("--export-every needs --export-dir");
  return o;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes each record that appears at the front of the recent-trades list. The list is newest
// first and bounded, so the new records are those in front of what it showed last time.
class CountedTrades {
 public:
  explicit CountedTrades(const std::string& file) : out_(std::fopen(file.c_str(), "a")) {
    if (!out_) throw std::runtime_error("cannot write " + file);
  }
  ~CountedTrades() { std::fclose(out_); }
  CountedTrades(const CountedTrades&) = delete;
  CountedTrades& operator=(const CountedTrades&) = delete;

  void take(const trading::RecentTrades& list) {
    std::vector<trading::TradeRecord> now(list.begin(), list.end());
    std::size_t added = now.size();
    for (std::size_t k = 0; k < now.size(); ++k) {
      if (now.size() - k <= seen_.size() &&
          std::equal(now.begin() + static_cast<std::ptrdiff_t>(k), now.end(), seen_.begin())) {
        added = k;
        break;
      }
    }
    for (std::size_t i = added; i-- > 0;) {
      std::fprintf(out_, "counted %s %s\n", trading::contractIdText(now[i].id).c_str(),
                   now[i].status.c_str());
    }
    // Written through at once: the process may be killed at any instant.
    std::fflush(out_);
    seen_ = std::move(now);
  }

 private:
  std::FILE* out_;
  std::vector<trading::TradeRecord> seen_;
};

int run(const Options& o) {
  const char* token = std::getenv("NALVOR_CRASH_TOKEN");
  if (!token || !*token) {
    std::cerr << "NALVOR_CRASH_TOKEN is not set\n";
    return 2;
  }
  boost::asio::io_context io;
  platform::SteadyClock clock(io, o.speed);
  support::LoopbackNetwork network(io, readFile(o.caFile), o.port);
  auto client = network.client(clock, token, "1089");

  CountedTrades counted(o.report);
  trading::StatusLine status;
  std::unique_ptr<trading::TradingDesk> desk;
  desk = std::make_unique<trading::TradingDesk>(
      clock, io.get_executor(), status, [&] { counted.take(desk->state().recentTrades); },
      trading::JournalLink{std::make_shared<journal::Journal>(o.journal)});

  auto connection = support::connectWithin(
      io, client, o.accountType, [](const std::string&) {}, 60s);
  if (!connection.connected) {
    std::cerr << "could not connect: " << connection.failure << "\n";
    return 3;
  }
  // Attaching runs the recovery of the contracts the journal holds as open.
  desk->attachClient(client);

  if (o.trade) {
    // No halt on the loss total: the harness wants trades, not limits.
    desk->setDailyLossLimit(1e9);
    desk->setUseMartingale(o.martingale);
    desk->setAutoTrade(true);
    const auto end = RealClock::now() + std::chrono::duration<double>(o.seconds);
    const auto exportPeriod =
        std::chrono::duration_cast<platform::Millis>(std::chrono::duration<double>(o.exportEvery));
    auto nextExport = clock.now() + exportPeriod;
    support::runUntil(
        io,
        [&] {
          if (o.exportEvery > 0 && clock.now() >= nextExport) {
            desk->exportJournal(o.exportDir);
            nextExport += exportPeriod;
          }
          return RealClock::now() >= end;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::duration<double>(o.seconds + 1)));
  }

  // At rest: nothing in flight, nothing open or pending in the journal, for a quiet while.
  desk->setAutoTrade(false);
  auto quietSince = clock.now();
  auto nextLook = RealClock::now();
  JournalState journal;
  const bool rested = support::runUntil(
      io,
      [&] {
        // The file is read on a connection of its own: a few times a second is enough.
        if (RealClock::now() < nextLook) return false;
        nextLook = RealClock::now() + 50ms;
        journal = journalState(o.journal);
        if (desk->state().tradeInFlight || journal.openContracts || journal.pendingIntents) {
          quietSince = clock.now();
        }
        return clock.now() - quietSince >= kQuietBeforeRest;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::duration<double>(o.settleLimit)));
  if (!rested) {
    std::cerr << "not at rest: " << journal.openContracts << " open contracts, "
              << journal.pendingIntents << " pending buys, trade in flight "
              << desk->state().tradeInFlight << "\n";
    return 4;
  }
  return 0;
}

}  // namespace
}  // namespace nalvor::crash

int main(int argc, char** argv) {
  try {
    return nalvor::crash::run(nalvor::crash::parse(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "crash trader stopped: " << e.what() << "\n";
    return 1;
  }
}
