// The crash harness: kills the crash trader with SIGKILL at the named crash points of a trade's
// life and at random moments while it trades automatically, restarts it on the same journal
// against the same simulated broker, lets it come to rest, and sets the journal against the
// broker's ledger. Every contract the broker sold must be in the journal once, with the broker's
// result; nothing may be there that the broker never sold; the SQLite file must pass its integrity
// check after every kill. Prints one table; exits 1 when anything fails.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journal_file.h"
#include "ledger_audit.h"
#include "platform/json.h"

namespace nalvor::crash {
namespace {

using namespace std::chrono_literals;
using RealClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Each crash point with the pass that kills: late enough that the run has traded before it.
const std::vector<std::string> kCrashPoints = {
    "before-buy@3",      "buy-sent@3", "buy-answered@3",
    "bought-recorded@3", "settling@3", "exporting@2",
};
constexpr int kKillsPerCase = 10;
// A killed run that has not died at its point by then never reaches it.
constexpr auto kPointLimit = 90s;
// Random kills fall this long after the start, in real time: from the connect to a few trades.
constexpr double kEarliestKill = 0.2;
constexpr double kLatestKill = 4.0;
const char* const kExportHeader = "account_id,account_type,contract_id,";

struct Options {
  std::string sim;
  std::string trader;
  fs::path work;
  int kills = 10;
  std::uint64_t seed = 21;
  double speed = 10;
  double tradeSeconds = 3;  // of the normal run after the kills
  std::vector<std::string> points = kCrashPoints;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << problem << "\n"
            << "usage: nalvor_crash --sim PATH --trader PATH [--work DIR] [--kills N] [--seed S]\n"
            << "                    [--speed X] [--trade-seconds S] [--points a,b@N,...|none]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) usage("missing value for " + name);
    std::string value = argv[++i];
    try {
      if (name == "--sim") {
        o.sim = value;
      } else if (name == "--trader") {
        o.trader = value;
      } else if (name == "--work") {
        o.work = value;
      } else if (name == "--kills") {
        o.kills = std::stoi(value);
      } else if (name == "--seed") {
        o.seed = std::stoull(value);
      } else if (name == "--speed") {
        o.speed = std::stod(value);
      } else if (name == "--trade-seconds") {
        o.tradeSeconds = std::stod(value);
      } else if (name == "--points") {
        o.points.clear();
        std::istringstream in(value);
        for (std::string point; std::getline(in, point, ',');) {
          if (point != "none" && !point.empty()) o.points.push_back(point);
        }
      } else {
        usage("unknown option " + name);
      }
    } catch (const std::logic_error&) {
      usage("unreadable value for " + name + ": " + value);
    }
  }
  if (o.sim.empty() || o.trader.empty()) usage("--sim and --trader are needed");
  if (o.kills < 0 || o.speed <= 0) usage("--kills and --speed must be positive");
  if (o.work.empty()) {
    char name[] = "/tmp/nalvor-crash-XXXXXX";
    if (!::mkdtemp(name)) usage("cannot make a work folder");
    o.work = name;
  }
  return o;
}

// A child process started here, killed by its id when it outlives its owner.
class Child {
 public:
  // Runs `argv` with `env` added to this process's environment, its output going to `log`.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const fs::path& log, int* stdoutPipe = nullptr) {
    int pipeFds[2] = {-1, -1};
    if (stdoutPipe && ::pipe(pipeFds) != 0) throw std::runtime_error("cannot make a pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("cannot fork");
    if (pid_ == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out >= 0) {
        ::dup2(out, STDERR_FILENO);
        ::dup2(stdoutPipe ? pipeFds[1] : out, STDOUT_FILENO);
      }
      for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> args;
      for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (stdoutPipe) {
      ::close(pipeFds[1]);
      *stdoutPipe = pipeFds[0];
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The wait status once the process has ended within `limit`; none while it still runs.
  std::optional<int> waitFor(std::chrono::duration<double> limit) {
    const auto end = RealClock::now() + limit;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
      } else if (RealClock::now() >= end) {
        break;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }
  int kill(int signal) {
    if (status_) return *status_;
    ::kill(pid_, signal);
    return *waitFor(std::chrono::hours(1));
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

std::string describe(std::optional<int> status) {
  if (!status) return "still running";
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "exit status " + std::to_string(WEXITSTATUS(*status));
}

bool killedHard(std::optional<int> status) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL;
}

bool exitedWell(std::optional<int> status) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The simulator's control channel: one command a line, one line of JSON back.
class Control {
 public:
  explicit Control(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot reach the simulator's control channel");
    }
  }
  ~Control() { ::close(fd_); }
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  Json ask(const std::string& command) {
    std::string line = command + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("the control channel is gone");
    }
    std::string answer;
    for (char c; answer.empty() || answer.back() != '\n';) {
      if (::read(fd_, &c, 1) != 1) throw std::runtime_error("the control channel is gone");
      answer += c;
    }
    auto reply = Json::parse(answer);
    if (!reply.value("ok", false)) throw std::runtime_error(command + ": " + answer);
    return reply;
  }

 private:
  int fd_;
};

Ledger ledger(Control& control) {
  Ledger entries;
  const Json answer = control.ask("ledger");
  for (const auto& c : answer.at("contracts")) {
    entries[std::to_string(c.at("contract_id").get<std::int64_t>())] =
        LedgerEntry{c.at("account_id").get<std::string>(), c.at("stake").get<double>(),
                    c.at("status").get<std::string>(), c.value("sell_price", 0.0)};
  }
  return entries;
}

struct Case {
  std::string name;
  std::string point;  // NALVOR_FAILPOINT of the killed run; empty for random kills
  int randomKills = 0;
  bool martingale = false;
};

struct Result {
  int kills = 0;
  std::size_t contracts = 0;
  int lost = 0;
  int doubled = 0;
  int phantom = 0;
  int wrong = 0;
  int corrupt = 0;  // kills after which the file failed its integrity check
  std::vector<std::string> problems;

  bool failed() const {
    return lost || doubled || phantom || wrong || corrupt || !problems.empty();
  }
};

class Harness {
 public:
  explicit Harness(Options options) : o_(std::move(options)), random_(o_.seed) {}

  int run() {
    startSimulator();
    std::vector<Case> cases;
    bool martingale = false;
    for (const auto& point : o_.points) {
      cases.push_back({point, point, 0, martingale});
      martingale = !martingale;
    }
    for (int done = 0, n = 1; done < o_.kills; ++n) {
      int kills = std::min(kKillsPerCase, o_.kills - done);
      cases.push_back({"random-" + std::to_string(n), "", kills, martingale});
      martingale = !martingale;
      done += kills;
    }

    std::printf("%-20s %-10s %6s %9s %5s %7s %7s %5s %7s\n", "case", "stakes", "kills", "contracts",
                "lost", "doubled", "phantom", "wrong", "corrupt");
    Result total;
    bool ok = true;
    for (const auto& c : cases) {
      Result r = runCase(c);
      std::printf("%-20s %-10s %6d %9zu %5d %7d %7d %5d %7d\n", c.name.c_str(),
                  c.martingale ? "martingale" : "flat", r.kills, r.contracts, r.lost, r.doubled,
                  r.phantom, r.wrong, r.corrupt);
      for (const auto& problem : r.problems) std::printf("  %s\n", problem.c_str());
      std::fflush(stdout);
      ok = ok && !r.failed();
      total.kills += r.kills;
      total.contracts += r.contracts;
      total.lost += r.lost;
      total.doubled += r.doubled;
      total.phantom += r.phantom;
      total.wrong += r.wrong;
      total.corrupt += r.corrupt;
    }
    std::printf("%-20s %-10s %6d %9zu %5d %7d %7d %5d %7d\n", "total", "", total.kills,
                total.contracts, total.lost, total.doubled, total.phantom, total.wrong,
                total.corrupt);
    std::printf("%s (logs and journals in %s)\n", ok ? "every contract accounted for" : "FAILED",
                o_.work.c_str());
    simulator_->kill(SIGTERM);
    return ok ? 0 : 1;
  }

 private:
  void startSimulator() {
    fs::create_directories(o_.work);
    caFile_ = o_.work / "ca.pem";
    int out = -1;
    simulator_.emplace(
        std::vector<std::string>{o_.sim, "--port", "0", "--seed", std::to_string(o_.seed),
                                 "--speed", std::to_string(o_.speed), "--ca-file", caFile_.string(),
                                 "--account", "DOT90004580:demo:10000000", "--account",
                                 "ROT90004581:real:10000000"},
        std::map<std::string, std::string>{}, o_.work / "sim.log", &out);
    std::FILE* lines = ::fdopen(out, "r");
    std::uint16_t control = 0;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, lines)) {
      std::istringstream line(buffer);
      std::string key, value;
      line >> key >> value;
      if (key == "port") port_ = static_cast<std::uint16_t>(std::stoul(value));
      if (key == "control") control = static_cast<std::uint16_t>(std::stoul(value));
      if (key == "ca") break;
    }
    std::fclose(lines);
    if (!port_ || !control) throw std::runtime_error("the simulator did not start; see sim.log");
    control_.emplace(control);
    // A token of this run's own: the simulator takes any, and it is passed only in the
    // environment, never on a command line or in a log.
    token_ = "crash-" + std::to_string(random_());
  }

  Result runCase(const Case& c) {
    Result r;
    const fs::path dir = o_.work / c.name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path journal = dir / "journal.sqlite3";
    const auto before = ledger(*control_);
    int run = 0;
    auto trader = [&](const std::string& mode, double seconds,
                      const std::map<std::string, std::string>& extra) {
      ++run;
      std::map<std::string, std::string> env = extra;
      env["NALVOR_CRASH_TOKEN"] = token_;
      settledBefore_ = settledIds(journal);
      reports_.push_back(dir / ("counted-" + std::to_string(run) + ".txt"));
      const std::pair<const char*, std::string> options[] = {
          {"--port", std::to_string(port_)},
          {"--ca", caFile_.string()},
          {"--journal", journal.string()},
          {"--report", reports_.back().string()},
          {"--account", c.martingale ? "real" : "demo"},
          {"--stakes", c.martingale ? "martingale" : "flat"},
          {"--mode", mode},
          {"--seconds", std::to_string(seconds)},
          {"--speed", std::to_string(o_.speed)},
          {"--export-every", "20"},
          {"--export-dir", (dir / "exports").string()},
      };
      std::vector<std::string> argv{o_.trader};
      for (const auto& [name, value] : options) argv.insert(argv.end(), {name, value});
      return std::make_unique<Child>(argv, env, dir / ("run-" + std::to_string(run) + ".log"));
    };
    reports_.clear();
    doubleCounted_ = 0;

    // The killed runs.
    if (!c.point.empty()) {
      auto child = trader("trade", 600, {{"NALVOR_FAILPOINT", c.point}});
      auto status = child->waitFor(kPointLimit);
      if (!killedHard(status)) {
        r.problems.push_back("run 1 did not die at " + c.point + ": " + describe(status));
        child->kill(SIGKILL);
      } else {
        ++r.kills;
      }
      afterRun(journal, r);
    }
    std::uniform_real_distribution<double> moment(kEarliestKill, kLatestKill);
    for (int k = 0; k < c.randomKills; ++k) {
      auto child = trader("trade", 600, {});
      auto early = child->waitFor(std::chrono::duration<double>(moment(random_)));
      if (early) {
        r.problems.push_back("run " + std::to_string(run) +
                             " ended before its kill: " + describe(early));
      } else {
        child->kill(SIGKILL);
        ++r.kills;
      }
      afterRun(journal, r);
    }

    // The restart trades on, then a last run lets everything come to rest.
    for (auto mode : {"trade", "settle"}) {
      auto child = trader(mode, o_.tradeSeconds, {});
      auto status = child->waitFor(300s);
      if (!exitedWell(status)) {
        r.problems.push_back(std::string(mode) + " run " + std::to_string(run) +
                             " failed: " + describe(status) + " (see its log)");
      }
      afterRun(journal, r);
    }

    compare(c, before, journal, r);
    checkExports(dir / "exports", r);
    return r;
  }

  // After each run: the file's integrity, and what the run counted.
  void afterRun(const fs::path& journal, Result& r) {
    if (fs::exists(journal)) {
      auto verdict = integrityCheck(journal);
      if (verdict != "ok") {
        ++r.corrupt;
        r.problems.push_back("integrity check after run " + std::to_string(reports_.size()) + ": " +
                             verdict);
      }
    }
    // A run counts each contract once, and none that the journal held as settled when it began.
    std::map<std::string, int> times;
    std::ifstream in(reports_.back());
    for (std::string word, id, status; in >> word >> id >> status;) {
      if (++times[id] > 1 || settledBefore_.count(id)) ++doubleCounted_;
    }
  }

  static std::set<std::string> settledIds(const fs::path& journal) {
    std::set<std::string> ids;
    if (!fs::exists(journal)) return ids;
    for (const auto& row : journalRows(journal)) {
      if (row.status) ids.insert(row.contractId);
    }
    return ids;
  }

  void compare(const Case& c, const Ledger& before, const fs::path& journal, Result& r) {
    const std::string account = c.martingale ? "ROT90004581" : "DOT90004580";
    // A contract lost to the journal may still be running at the broker; its result is waited
    // for, so that a wrong result is told from one not known yet.
    Ledger sold;
    for (auto deadline = RealClock::now() + 20s;;) {
      sold.clear();
      bool running = false;
      for (auto& [id, entry] : ledger(*control_)) {
        if (before.count(id) || entry.accountId != account) continue;
        running = running || entry.status == "open";
        sold.emplace(id, entry);
      }
      if (!running || RealClock::now() >= deadline) break;
      std::this_thread::sleep_for(100ms);
    }
    r.contracts = sold.size();

    std::vector<JournalRow> rows;
    if (fs::exists(journal)) rows = journalRows(journal);
    auto audit = auditJournal(sold, ledger(*control_), rows);
    r.lost = audit.lost;
    r.doubled = audit.doubled + doubleCounted_;
    r.phantom = audit.phantom;
    r.wrong = audit.wrong;
    r.problems.insert(r.problems.end(), audit.problems.begin(), audit.problems.end());
    if (r.contracts == 0) r.problems.push_back("no contract was bought");
  }

  // An export is whole or absent under its name, whatever instant the process died at.
  static void checkExports(const fs::path& folder, Result& r) {
    if (!fs::exists(folder)) return;
    for (const auto& file : fs::directory_iterator(folder)) {
      const auto name = file.path().filename().string();
      if (name.rfind("nalvor-journal-", 0) != 0 || file.path().extension() != ".csv") continue;
      std::ifstream in(file.path(), std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.rfind(kExportHeader, 0) != 0 || text.size() < 2 ||
          text.compare(text.size() - 2, 2, "\r\n") != 0) {
        r.problems.push_back("export " + name + " is torn");
      }
    }
  }

  Options o_;
  std::mt19937_64 random_;
  std::optional<Child> simulator_;
  std::optional<Control> control_;
  fs::path caFile_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::vector<fs::path> reports_;
  std::set<std::string> settledBefore_;
  int doubleCounted_ = 0;
};

}  // namespace
}  // namespace nalvor::crash

int main(int argc, char** argv) {
  try {
    nalvor::crash::Harness harness(nalvor::crash::parse(argc, argv));
    return harness.run();
  } catch (const std::exception& e) {
    std::cerr << "crash harness stopped: " << e.what() << "\n";
    return 1;
  }
}
