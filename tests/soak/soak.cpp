// The chaos soak. The trading desk and the broker client, with the program's real HTTPS and
// WebSocket clients, trade automatically against the in-process simulator over loopback TLS for a
// number of simulated days, while the simulator drops the connection every ~50 contracts, sends
// malformed frames, holds replies back past the request time limit, fails REST calls during
// reconnection and reports each contract's end more than once. Flat stakes trade on the demo
// account and martingale stakes on the real one, side by side; half-way through, the demo
// account's trader switches to the D'Alembert stake plan with both cool-downs on.
//
// The simulator's ledger is the truth, checked every simulated hour for the contracts that ended
// half an hour before (then forgotten, so that only the terminal's memory can grow) and at the
// end for the rest: every contract bought must have been recorded exactly once, the loss total must
// be the sum of the lost stakes, no automatic trade may start while the auto-trader is off, and a
// loss-limit halt may be overshot only by the stakes that were still in flight when it was reached,
// and no automatic trade may start before a cool-down's pause is over. After a warm-up, memory may
// not grow with the number of trades. Prints one table; exits 1 when an invariant fails.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "broker/broker_client.h"
#include "platform/clock.h"
#include "sim/simulator.h"
#include "simulated_broker.h"
#include "trading/money_settings.h"
#include "trading/trade_record.h"
#include "trading/trading_desk.h"

namespace nalvor::soak {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each halt on the loss total is answered by raising the limit this far above the loss so far,
// as a trader who accepts another day's risk would.
constexpr double kLossBudget = 100;
constexpr auto kSimulatedDay = std::chrono::hours(24);
// Far longer than a five-tick contract with its request limits and a reconnection.
constexpr auto kSettleWait = std::chrono::minutes(3);
// Contracts that ended this long ago have had every chance to reach the records: they are
// checked and forgotten.
constexpr auto kAuditDelay = std::chrono::minutes(30);
// Past the bounded lists nothing the terminal keeps may grow with the trades; the allocator's and
// the page size's noise stay far below this, a leaked object per contract does not (the update
// handler kept for every contract was about 390 bytes).
constexpr double kMostGrowthPerTrade = 128;
// The demo account's settings from half-way on: a stake plan other than martingale, and both
// cool-downs, which a losing streak of three already reaches.
const trading::MoneySettings kPlanWithCoolDowns{.plan = trading::StakePlanKind::DAlembert,
                                                .pauseAfterLossesOn = true,
                                                .pauseAfterLosses = 3,
                                                .pauseAfterAmountOn = true,
                                                .pauseAfterAmount = 12,
                                                .pauseWindowMinutes = 30,
                                                .pauseMinutes = 5,
                                                .resumeAtBaseStake = true};
// The status line writes the pause's start and its countdown every second; the soak reads it a
// moment later, and its accelerated clock runs on meanwhile.
constexpr auto kPauseReadingSlack = std::chrono::seconds(10);

struct Options {
  int days = 1;
  std::vector<bool> martingale{false, true};
  bool chaos = true;
  double speed = 600;
  std::uint64_t seed = 7;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << problem << "\n"
            << "usage: nalvor_soak [--days N] [--stakes flat|martingale|both] [--chaos on|off]\n"
            << "                   [--speed X] [--seed S]\n";
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (i + 1 >= argc) usage("missing value for " + name);
    std::string value = argv[++i];
    try {
      if (name == "--days") {
        options.days = std::stoi(value);
      } else if (name == "--stakes") {
        if (value == "flat") {
          options.martingale = {false};
        } else if (value == "martingale") {
          options.martingale = {true};
        } else if (value == "both") {
          options.martingale = {false, true};
        } else {
          usage("unknown stakes " + value);
        }
      } else if (name == "--chaos") {
        if (value != "on" && value != "off") usage("--chaos takes on or off");
        options.chaos = value == "on";
      } else if (name == "--speed") {
        options.speed = std::stod(value);
      } else if (name == "--seed") {
        options.seed = std::stoull(value);
      } else {
        usage("unknown option " + name);
      }
    } catch (const std::logic_error&) {
      usage("unreadable value for " + name + ": " + value);
    }
  }
  if (options.days < 1 || options.speed <= 0) usage("--days and --speed must be positive");
  return options;
}

long rssKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double cpuMs() {
  // The process's processor time, user and system.
  return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// One account traded by one desk, with what the soak observed of it.
struct Session {
  std::string name;
  std::string accountId;
  std::string accountType;
  bool martingale = false;
  // Taken up half-way through the run.
  std::optional<trading::MoneySettings> laterMoney;
  std::shared_ptr<broker::BrokerClient> client;
  trading::StatusLine status;
  std::unique_ptr<trading::TradingDesk> desk;

  // Every record that appeared in the recent-trades list, in order: the list holds only 50.
  std::vector<trading::TradeRecord> records;
  std::vector<trading::TradeRecord> lastSeen;
  bool wasInFlight = false;
  bool wasAuto = false;
  double inFlightStake = 0;
  int tradesStarted = 0;
  int startsWhileOff = 0;
  int reconnections = 0;
  int halts = 0;
  int lossLimitHalts = 0;
  // The pauses of the cool-downs, and the automatic trades that started before one was over.
  std::optional<platform::TimePoint> pausedAt;
  int pauses = 0;
  int earlyStarts = 0;

  // A halt waiting for the contracts in flight to settle before the soak re-arms the trader.
  struct PendingHalt {
    double limit = 0;
    double allowance = 0;  // stakes in flight when it was reached, the halting one included
    platform::TimePoint at;
  };
  std::optional<PendingHalt> halt;
  double worstOvershoot = 0;
  double worstAllowance = 0;
  int overshootViolations = 0;

  // The ledger checked so far: contracts that ended long ago are checked against the records and
  // then dropped from both, so that the soak's own memory does not grow with the trades.
  struct Audit {
    std::size_t bought = 0;
    std::size_t recorded = 0;
    int lost = 0;
    int doubled = 0;
    int phantom = 0;
    int wrongResult = 0;
    int neverEnded = 0;
    double lostStakes = 0;
  } audit;
};

class Soak {
 public:
  explicit Soak(Options options) : options_(std::move(options)) {}

  int run() {
    rssStart_ = rssKib();
    startSimulator();

    for (bool martingale : options_.martingale) {
      auto session = std::make_unique<Session>();
      session->martingale = martingale;
      session->name = martingale ? "martingale" : "flat/dalembert";
      if (!martingale) session->laterMoney = kPlanWithCoolDowns;
      session->accountType = martingale ? "real" : "demo";
      session->accountId = martingale ? "ROT90004581" : "DOT90004580";
      sessions_.push_back(std::move(session));
    }
    for (auto& session : sessions_) {
      if (!connect(*session)) return 1;
    }
    if (options_.chaos) {
      broker_->sim.setChaos({.dropEveryContracts = 50,
                             .malformedFrameRate = 0.02,
                             .delayedReplyRate = 0.02,
                             .replyDelayMs = 12000,
                             .restFailureRate = 0.05});
    }
    for (auto& session : sessions_) {
      session->desk->setUseMartingale(session->martingale);
      session->desk->setAutoTrade(true);
    }

    const auto start = broker_->clock.now();
    const auto end = start + kSimulatedDay * options_.days;
    const auto warmUp = start + std::chrono::hours(2);
    auto nextHousekeeping = start + 1h;
    const auto halfWay = start + (end - start) / 2;
    bool pastHalfWay = false;
    cpuAtWarmUp_ = cpuMs();
    while (broker_->clock.now() < end) {
      broker_->io.restart();
      broker_->io.run_for(20ms);
      if (!pastHalfWay && broker_->clock.now() >= halfWay) {
        pastHalfWay = true;
        for (auto& session : sessions_) {
          if (session->laterMoney) session->desk->setMoneySettings(*session->laterMoney);
        }
      }
      for (auto& session : sessions_) rearm(*session);
      if (broker_->clock.now() >= nextHousekeeping) {
        // The simulator records every frame a client sends; only its ledger is needed here.
        broker_->sim.clearObservations();
        auditEndedBefore(broker_->clock.now() - kAuditDelay);
        nextHousekeeping += 1h;
      }
      if (!rssWarm_ && broker_->clock.now() >= warmUp) {
        rssWarm_ = rssKib();
        tradesAtWarmUp_ = tradesSoFar();
        cpuAtWarmUp_ = cpuMs();
      }
    }
    const double simulatedDays = std::chrono::duration<double>(broker_->clock.now() - start) /
                                 std::chrono::duration<double>(kSimulatedDay);
    drain();
    return report(simulatedDays);
  }

 private:
  void startSimulator() {
    sim::SimulatorOptions options;
    options.speed = options_.speed;
    options.exchange.seed = options_.seed;
    // Enough money that a week of martingale never runs the accounts dry.
    options.exchange.accounts = {{"DOT90004580", "demo", "USD", 1e7},
                                 {"ROT90004581", "real", "USD", 1e7}};
    // Each contract's end is reported at expiry and again, twice, when it is sold.
    options.exchange.expiryUpdate = sim::ExpiryUpdate::WithResult;
    options.exchange.duplicateTerminal = true;
    broker_ = std::make_unique<support::SimulatedBroker>(options, options_.speed);
    broker_->start();
  }

  bool connect(Session& session) {
    session.client = broker_->client("soak-token", "1089");
    session.desk = std::make_unique<trading::TradingDesk>(
        broker_->clock, broker_->io.get_executor(), session.status,
        [this, &session] { observe(session); });
    auto onStatus = [&session](const std::string& status) {
      if (status == "Reconnecting...") ++session.reconnections;
    };
    auto [connected, failure] =
        broker_->connect(session.client, session.accountType, onStatus, 30s);
    if (!connected) {
      std::cerr << session.name << ": could not connect: " << failure << "\n";
      return false;
    }
    session.desk->attachClient(session.client);
    return true;
  }

  // Called after every change of the desk's state.
  void observe(Session& s) {
    const auto& state = s.desk->state();
    collectNewRecords(s);
    const auto now = broker_->clock.now();
    if (s.status.text().rfind("Paused after ", 0) == 0 && !s.pausedAt) {
      ++s.pauses;
      s.pausedAt = now;
    }
    // Switching AUTO-TRADE off ends a pause.
    if (!state.autoTrade) s.pausedAt.reset();
    if (state.tradeInFlight && !s.wasInFlight) {
      ++s.tradesStarted;
      // Nobody presses "Buy Contract" here: every trade is the auto-trader's.
      if (!state.autoTrade) ++s.startsWhileOff;
      s.inFlightStake = s.desk->riskManager().getNextStake();
      if (s.pausedAt) {
        const auto pause = std::chrono::minutes(kPlanWithCoolDowns.pauseMinutes);
        if (now - *s.pausedAt + kPauseReadingSlack < pause) ++s.earlyStarts;
        s.pausedAt.reset();
      }
    }
    if (s.wasAuto && !state.autoTrade && s.status.text().rfind("HALTED: ", 0) == 0) {
      ++s.halts;
      Session::PendingHalt halt;
      halt.limit = state.riskConfig.dailyLossLimit;
      halt.at = broker_->clock.now();
      halt.allowance = (s.records.empty() ? 0 : s.records.back().stake) + stakesInFlight(s);
      if (s.status.text().find("Daily loss limit") != std::string::npos) ++s.lossLimitHalts;
      s.halt = halt;
    }
    s.wasInFlight = state.tradeInFlight;
    s.wasAuto = state.autoTrade;
  }

  // New records are the ones in front of what the list showed last time: the smallest k for which
  // the list from k on is the start of the list seen before. Every record added is followed by a
  // change, so at most one arrives between two calls, but nothing here relies on it.
  void collectNewRecords(Session& s) {
    const auto& list = s.desk->state().recentTrades;
    std::vector<trading::TradeRecord> now(list.begin(), list.end());
    std::size_t added = now.size();
    for (std::size_t k = 0; k < now.size(); ++k) {
      if (now.size() - k <= s.lastSeen.size() &&
          std::equal(now.begin() + static_cast<std::ptrdiff_t>(k), now.end(), s.lastSeen.begin())) {
        added = k;
        break;
      }
    }
    for (std::size_t i = added; i-- > 0;) s.records.push_back(now[i]);
    s.lastSeen = std::move(now);
  }

  // Stakes of the contracts bought and not yet recorded, and of a trade being placed.
  double stakesInFlight(const Session& s) {
    std::set<std::int64_t> recorded;
    for (const auto& r : s.records) recorded.insert(idOf(r.id));
    double stakes = s.desk->state().tradeInFlight ? s.inFlightStake : 0;
    for (const auto& entry : broker_->sim.ledger()) {
      if (entry.accountId == s.accountId && !recorded.count(entry.contractId))
        stakes += entry.stake;
    }
    return stakes;
  }

  static std::int64_t idOf(const Json& id) {
    if (id.is_number_integer()) return id.get<std::int64_t>();
    if (id.is_string()) return std::stoll(id.get<std::string>());
    return -1;
  }

  // Once a halt's contracts in flight have settled, judges the overshoot and trades on. A contract
  // that never reaches the records must not stop the soak: it is counted as lost at the end.
  void rearm(Session& s) {
    if (!s.halt || s.desk->state().tradeInFlight) return;
    if (broker_->clock.now() - s.halt->at < kSettleWait && stakesInFlight(s) > 0) return;
    const auto halt = *s.halt;
    s.halt.reset();
    // Whatever stopped trading, the loss total may pass the limit only by what was in flight.
    double loss = s.desk->riskManager().dailyLoss();
    double overshoot = loss - halt.limit;
    if (overshoot > 0) {
      s.worstOvershoot = std::max(s.worstOvershoot, overshoot);
      s.worstAllowance = std::max(s.worstAllowance, halt.allowance);
      if (overshoot > halt.allowance + 1e-9) ++s.overshootViolations;
    }
    if (loss >= s.desk->state().riskConfig.dailyLossLimit) {
      s.desk->setDailyLossLimit(loss + kLossBudget);
    }
    s.desk->setAutoTrade(true);
  }

  // Contracts bought on the soak's accounts, checked or not.
  std::size_t tradesSoFar() {
    std::size_t n = 0;
    for (const auto& s : sessions_) n += s->audit.bought;
    for (const auto& entry : broker_->sim.ledger()) {
      for (const auto& s : sessions_) n += entry.accountId == s->accountId;
    }
    return n;
  }

  // Checks the contracts that ended before `moment` against the records and forgets both.
  void auditEndedBefore(platform::TimePoint moment) {
    auto tick = broker_->sim.lastTick("R_100");
    if (!tick) return;
    const auto age =
        std::chrono::duration_cast<std::chrono::seconds>(broker_->clock.now() - moment);
    auto ended = broker_->sim.takeEndedBefore(tick->epoch - age.count());
    for (auto& s : sessions_) audit(*s, ended, false);
  }

  // Every ledger entry of the session's account must have exactly one record with its result.
  // At the end, records left over name contracts the broker never sold.
  void audit(Session& s, const std::vector<sim::LedgerEntry>& ledger, bool atEnd) {
    std::map<std::int64_t, const sim::LedgerEntry*> bought;
    for (const auto& entry : ledger) {
      if (entry.accountId != s.accountId) continue;
      bought[entry.contractId] = &entry;
      if (entry.status == "lost") s.audit.lostStakes += entry.stake;
      if (entry.status == "open") ++s.audit.neverEnded;
    }
    std::map<std::int64_t, int> times;
    std::erase_if(s.records, [&](const trading::TradeRecord& r) {
      auto id = idOf(r.id);
      auto it = bought.find(id);
      if (it == bought.end()) {
        if (!atEnd) return false;
        ++s.audit.phantom;
      } else {
        ++times[id];
        if (it->second->status != r.status) ++s.audit.wrongResult;
      }
      ++s.audit.recorded;
      return true;
    });
    for (const auto& [id, entry] : bought) {
      if (times.count(id)) continue;
      // The first few, with what the broker says of them, to look up in the client's log.
      if (++s.audit.lost > 5) continue;
      std::printf("  %s: contract %lld (bought at epoch %lld s, %s) never recorded\n",
                  s.name.c_str(), static_cast<long long>(id),
                  static_cast<long long>(entry->purchaseEpoch), entry->status.c_str());
    }
    for (const auto& [id, n] : times) s.audit.doubled += n > 1 ? n - 1 : 0;
    s.audit.bought += bought.size();
  }

  // Stops trading and lets every contract bought run to its end and reach the records.
  void drain() {
    for (auto& s : sessions_) s->desk->setAutoTrade(false);
    for (auto& s : sessions_) s->halt.reset();
    broker_->sim.setChaos({.dropEveryContracts = 0,
                           .malformedFrameRate = 0,
                           .delayedReplyRate = 0,
                           .replyDelayMs = 0,
                           .restFailureRate = 0});
    auto settled = [&] {
      for (auto& s : sessions_) {
        if (s->desk->state().tradeInFlight || stakesInFlight(*s) > 0) return false;
      }
      return true;
    };
    // A five-tick contract takes a few hundredths of a second at these speeds; what is still
    // unsettled after this is counted, not waited for.
    const auto deadline = Clock::now() + 10s;
    while (!settled() && Clock::now() < deadline) {
      broker_->io.restart();
      broker_->io.run_for(20ms);
    }
    // Late copies of the last contracts' ends.
    const auto quiet = broker_->clock.now() + 60s;
    while (broker_->clock.now() < quiet) {
      broker_->io.restart();
      broker_->io.run_for(20ms);
    }
  }

  int report(double simulatedDays) {
    const long rssEnd = rssKib();
    const double cpuEnd = cpuMs();
    const auto ledger = broker_->sim.ledger();
    bool ok = true;
    std::size_t totalTrades = 0;

    std::printf("%-15s %6s %8s %8s %5s %7s %12s %12s %9s %14s %11s %12s %13s\n", "stakes", "days",
                "bought", "settled", "lost", "double", "dailyLoss", "lost stakes", "auto-off",
                "overshoot/max", "reconnects", "halts/limit", "pauses/early");
    for (auto& s : sessions_) {
      audit(*s, ledger, true);
      const auto& a = s->audit;
      const double dailyLoss = s->desk->riskManager().dailyLoss();
      const bool lossesAgree =
          std::fabs(dailyLoss - a.lostStakes) <= 1e-6 * std::max(1.0, a.lostStakes);
      totalTrades += a.bought;

      char overshoot[32];
      std::snprintf(overshoot, sizeof overshoot, "%.2f/%.2f", s->worstOvershoot, s->worstAllowance);
      char halts[32];
      std::snprintf(halts, sizeof halts, "%d/%d", s->halts, s->lossLimitHalts);
      char pauses[32];
      std::snprintf(pauses, sizeof pauses, "%d/%d", s->pauses, s->earlyStarts);
      std::printf("%-15s %6.2f %8zu %8zu %5d %7d %12.2f %12.2f %9d %14s %11d %12s %13s\n",
                  s->name.c_str(), simulatedDays, a.bought, a.recorded, a.lost, a.doubled,
                  dailyLoss, a.lostStakes, s->startsWhileOff, overshoot, s->reconnections, halts,
                  pauses);

      auto fail = [&](const std::string& what) {
        std::printf("FAIL %s: %s\n", s->name.c_str(), what.c_str());
        ok = false;
      };
      if (a.bought == 0) fail("no contract was bought");
      if (a.lost) fail(std::to_string(a.lost) + " contracts bought and never recorded");
      if (a.doubled) fail(std::to_string(a.doubled) + " contracts recorded more than once");
      if (a.phantom) {
        fail(std::to_string(a.phantom) + " records of contracts the broker never sold");
      }
      if (a.wrongResult) {
        fail(std::to_string(a.wrongResult) + " records disagree with the ledger");
      }
      if (!lossesAgree) fail("dailyLoss differs from the sum of lost stakes");
      if (s->startsWhileOff) fail("automatic trades started while the auto-trader was off");
      if (s->overshootViolations) {
        fail(std::to_string(s->overshootViolations) +
             " loss-limit halts overshot by more than the stakes in flight");
      }
      if (a.neverEnded) fail(std::to_string(a.neverEnded) + " contracts never ended");
      if (s->earlyStarts) {
        fail(std::to_string(s->earlyStarts) + " automatic trades started before a pause was over");
      }
      if (s->laterMoney && s->pauses == 0) fail("the cool-downs never paused trading");
    }

    const std::size_t afterWarmUp =
        totalTrades > tradesAtWarmUp_ ? totalTrades - tradesAtWarmUp_ : 0;
    const double growthPerTrade =
        afterWarmUp ? (rssEnd - rssWarm_.value_or(rssEnd)) * 1024.0 / afterWarmUp : 0;
    std::printf(
        "RSS KiB: start %ld, after warm-up %ld, end %ld (%.0f bytes per trade after warm-up)\n",
        rssStart_, rssWarm_.value_or(-1), rssEnd, growthPerTrade);
    std::printf("CPU ms per trade after warm-up (client, desk and simulator): %.3f\n",
                afterWarmUp ? (cpuEnd - cpuAtWarmUp_) / afterWarmUp : 0.0);
    if (growthPerTrade > kMostGrowthPerTrade) {
      std::printf("FAIL memory: %.0f bytes per trade after warm-up, more than %.0f\n",
                  growthPerTrade, kMostGrowthPerTrade);
      ok = false;
    }
    std::printf("%s\n", ok ? "all invariants hold" : "INVARIANTS FAILED");
    return ok ? 0 : 1;
  }

  Options options_;
  std::unique_ptr<support::SimulatedBroker> broker_;
  std::vector<std::unique_ptr<Session>> sessions_;
  long rssStart_ = 0;
  std::optional<long> rssWarm_;
  std::size_t tradesAtWarmUp_ = 0;
  double cpuAtWarmUp_ = 0;
};

}  // namespace
}  // namespace nalvor::soak

int main(int argc, char** argv) {
  try {
    nalvor::soak::Soak soak(nalvor::soak::parse(argc, argv));
    return soak.run();
  } catch (const std::exception& e) {
    std::cerr << "soak stopped: " << e.what() << "\n";
    return 1;
  }
}
