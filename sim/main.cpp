// nalvor-sim: the broker simulator as a program. Prints where it listens, then serves until
// SIGINT or SIGTERM.
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/error.h"
#include "sim/control.h"
#include "sim/simulator.h"

namespace {

using nalvor::Error;
namespace sim = nalvor::sim;

// Turns the command line into settings, runs the simulator with its control channel, and cleans up
// once a signal ends the run. parse() fills one Settings value and reports bad input by throwing,
// so main() has a single place that prints the message and the usage text. main() then starts the
// simulator before building the control channel on it, prints the ports in use, and blocks in the
// io_context until the signal handler stops it.
constexpr std::string_view kUsage = R"(usage: nalvor-sim [options]
  --port N              TLS port on 127.0.0.1 (0: a free one; default 0)
  --control-port N      control channel port on 127.0.0.1 (0: a free one; default 0)
  --seed N              market seed (default 1)
  --start-ms MS         simulated time at start, ms since 1970 (default: now)
  --speed X             simulated time per real time (default 1)
  --paused              start with the market clock stopped
  --ca-file PATH        where to write the CA certificate (default: a fresh temporary folder)
  --cert PEM --key PEM --ca PEM
                        serve this certificate and key, issued by this CA, instead of new ones
  --token T             accept only this bearer token (repeatable; default: any)
  --account ID:TYPE[:BALANCE[:CURRENCY]]
                        an account (repeatable; default DOT90004580:demo and ROT90004581:real,
                        10000 USD each)
  --expiry-update none|open|result
                        an update at expiry before the sold one (default none)
  --duplicate-terminal  send the sold update twice
  --no-rate-limits      no per-connection call budgets
  --idle-timeout S      close WebSockets idle for S simulated seconds (default: never)
  --strict-decimals     refuse amounts with more than two decimals
)";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Splits on colons and checks the part count and type first, so parts[0] and parts[1] exist below.
// "X1:demo:500" gives three parts: the balance becomes 500 and the currency keeps its AccountSpec
// default. A balance that is no number makes std::stod throw, which main() reports like any other
// usage error.
sim::AccountSpec parseAccount(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  if (parts.size() < 2 || parts.size() > 4 || (parts[1] != "demo" && parts[1] != "real")) {
    throw Error("--account takes ID:demo|real[:BALANCE[:CURRENCY]], not " + text);
  }
  sim::AccountSpec account{parts[0], parts[1]};
  if (parts.size() > 2) account.balance = std::stod(parts[2]);
  if (parts.size() > 3) account.currency = parts[3];
  return account;
}

struct Settings {
  bool help = false;
  sim::SimulatorOptions options;
  std::uint16_t controlPort = 0;
  // Holds until --ca-file names a path. It decides whether main() may delete the folder around the
  // CA file, so a folder the user chose must never leave this true.
  bool temporaryCa = true;
};

Settings parse(int argc, char** argv) {
  Settings settings;
  auto& options = settings.options;
  std::string cert, key, ca;
  bool accountsGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the argument after the option and moves the loop's own i past it, so the value isn't
    // read as an option next. Call it once per value: a second call would consume another
    // argument.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw Error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = static_cast<std::uint16_t>(std::stoul(value()));
    } else if (arg == "--control-port") {
      settings.controlPort = static_cast<std::uint16_t>(std::stoul(value()));
    } else if (arg == "--seed") {
      options.exchange.seed = std::stoull(value());
    } else if (arg == "--start-ms") {
      options.startMs = std::stoll(value());
    } else if (arg == "--speed") {
      options.speed = std::stod(value());
    } else if (arg == "--paused") {
      options.paused = true;
    } else if (arg == "--ca-file") {
      options.caFile = value();
      settings.temporaryCa = false;
    } else if (arg == "--cert") {
      cert = readFile(value());
    } else if (arg == "--key") {
      key = readFile(value());
    } else if (arg == "--ca") {
      ca = readFile(value());
    } else if (arg == "--token") {
      options.exchange.tokens.push_back(value());
    } else if (arg == "--account") {
      // The first --account discards the default accounts; later ones add to the list. Without the
      // flag, each repeat would wipe the one before it.
      if (!accountsGiven) options.exchange.accounts.clear();
      accountsGiven = true;
      options.exchange.accounts.push_back(parseAccount(value()));
    } else if (arg == "--expiry-update") {
      auto kind = value();
      if (kind == "open") {
        options.exchange.expiryUpdate = sim::ExpiryUpdate::Open;
      } else if (kind == "result") {
        options.exchange.expiryUpdate = sim::ExpiryUpdate::WithResult;
      } else if (kind != "none") {
        throw Error("--expiry-update takes none, open or result");
      }
    } else if (arg == "--duplicate-terminal") {
      options.exchange.duplicateTerminal = true;
    } else if (arg == "--no-rate-limits") {
      options.exchange.rateLimits = false;
    } else if (arg == "--idle-timeout") {
      // Given in seconds, kept in milliseconds: 30 becomes 30000.
      options.exchange.idleTimeoutMs = std::stoll(value()) * 1000;
    } else if (arg == "--strict-decimals") {
      options.exchange.rejectSubCentAmounts = true;
    } else if (arg == "--help" || arg == "-h") {
      settings.help = true;
      // Returns at once, so options after --help aren't parsed and the certificate check below is
      // skipped.
      return settings;
    } else {
      throw Error("unknown option " + arg);
    }
  }
  // Tests the file contents rather than the paths, so an empty file counts as not given.
  if (!cert.empty() || !key.empty() || !ca.empty()) {
    if (cert.empty() || key.empty() || ca.empty())
      throw Error("--cert, --key and --ca go together");
    options.identity = sim::TlsIdentity{ca, cert, key};
  }
  if (settings.temporaryCa) {
    // The process id gives simulators running side by side separate folders. The file needs a
    // folder of its own because main() removes the whole parent path, which must not be the shared
    // temporary directory.
    options.caFile = std::filesystem::temp_directory_path() /
                     ("nalvor-sim-" + std::to_string(::getpid())) / "ca.pem";
  }
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  try {
    settings = parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "nalvor-sim: " << e.what() << "\n" << kUsage;
    // Exit status 2 means a bad command line, 1 a failure while starting or running.
    return 2;
  }
  if (settings.help) {
    std::cout << kUsage;
    return 0;
  }

  try {
    sim::Simulator simulator(settings.options);
    simulator.start();

    boost::asio::io_context io;
    sim::ControlChannel control(io, simulator, settings.controlPort);
    // Ports are read back from the running objects because 0 asks for a free one. std::endl
    // flushes, so a program reading this through a pipe gets the lines before io.run() blocks.
    std::cout << "port " << simulator.port() << "\n"
              << "control " << control.port() << "\n"
              << "ca " << settings.options.caFile.string() << std::endl;

    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    // The handler borrows control and io by reference; both outlive it because io.run() returns
    // within this scope. This pending wait also keeps io.run() from running out of work.
    signals.async_wait([&](const boost::system::error_code&, int) {
      control.close();
      io.stop();
    });
    io.run();
    simulator.stop();
  } catch (const std::exception& e) {
    std::cerr << "nalvor-sim: " << e.what() << "\n";
    // Unwinding has already destroyed the simulator and control channel here. The error_code
    // overload keeps a failed deletion from throwing out of main().
    if (settings.temporaryCa) {
      std::error_code ignored;
      std::filesystem::remove_all(settings.options.caFile.parent_path(), ignored);
    }
    return 1;
  }
  if (settings.temporaryCa) {
    std::error_code ignored;
    std::filesystem::remove_all(settings.options.caFile.parent_path(), ignored);
  }
  return 0;
}
