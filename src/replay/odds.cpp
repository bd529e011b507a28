// The odds of a session: many sessions of automatic trading, each in virtual time against the
// simulator's market model of one index, sized and halted by the terminal's own risk manager,
// stake plans and protections, following the order in which the trading desk takes its steps.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <thread>
#include <utility>

#include "replay/replay.h"
#include "sim/contract.h"
#include "sim/exchange.h"
#include "sim/market.h"
#include "trading/auto_trader.h"
#include "trading/protections.h"
#include "trading/stake_plan.h"
#include "trading/symbol_catalog.h"

namespace nalvor::replay {

namespace {

using trading::Verdict;

constexpr int kHistogramBins = 24;
// Sessions a thread takes at a time; the results go to their session's place whatever the order.
constexpr int kChunk = 16;
constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kPeriodMs = trading::AutoTrader::kPeriod.count();
constexpr std::int64_t kHoldCheckMs = 1000;  // the desk redraws a pause's countdown every second

std::uint64_t splitmix64(std::uint64_t value) {
  value += 0x9e3779b97f4a7c15ULL;
  value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
  value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// What every session trades with, read once.
struct Terms {
  sim::SymbolSpec spec;
  sim::WalkStep step;
  sim::ContractType type;
  int digit;
  trading::RiskConfig risk;
  trading::MoneySettings money;
  sim::ExchangeOptions broker;
  std::int64_t startMs;
  std::int64_t endMs;
  trading::LocalZone zone;
};

struct SessionOutcome {
  double profit = 0;
  int contracts = 0;
  std::string halt;  // the first halt's text; empty when the session ran to its end
};

// A contract bought and not yet settled, as the broker follows it.
struct OpenContract {
  std::int64_t purchaseMs;
  double stake;  // as the desk asked for it: what a loss counts
  sim::Cents stakeCents;
  sim::Cents payoutCents;
  bool entered = false;
  double entryQuote = 0;
  int ticksAfterEntry = 0;
};

// One session: AUTO-TRADE switched on at the start on a fresh desk, off at the session's end (or
// at a halt), then run until the contracts still open have settled. The buy and the broker's
// answers take no time: a trade is never in flight when the auto-trader's next period comes.
class Session {
 public:
  Session(const Terms& terms, std::uint64_t seed)
      : terms_(terms), random_(seed), risk_(terms.risk), now_(terms.startMs) {}

  SessionOutcome run() {
    risk_.setPlan(trading::makeStakePlan(terms_.money, terms_.risk));
    protections_.configure(terms_.money);
    if (terms_.money.tradingDayOn) {
      tradingDay_.emplace(terms_.money.tradingDayStartsAt, terms_.zone);
      tradingDay_->follow(wall());
    }
    price_ = terms_.spec.initialQuote;
    const std::int64_t interval = std::max<std::int64_t>(1, terms_.spec.tickIntervalMs);
    nextTickMs_ = (now_ / interval + 1) * interval;
    autoTrade_ = true;
    nextAttemptMs_ = now_ + kPeriodMs;
    holdsBack();

    for (;;) {
      if (!autoTrade_ && open_.empty()) break;
      // At one moment: the market's tick (and what it settles), then the auto-trader, then the
      // countdown of a pause, then the end of the session.
      const std::int64_t attempt =
          autoTrade_ && nextAttemptMs_ <= terms_.endMs ? nextAttemptMs_ : kNever;
      const std::int64_t hold = held_ ? nextHoldMs_ : kNever;
      const std::int64_t end = autoTrade_ ? terms_.endMs : kNever;
      if (nextTickMs_ <= std::min({attempt, hold, end})) {
        now_ = nextTickMs_;
        nextTickMs_ += interval;
        tick();
      } else if (attempt <= std::min(hold, end)) {
        now_ = attempt;
        nextAttemptMs_ += kPeriodMs;
        autoTraderTick();
      } else if (hold <= end) {
        now_ = hold;
        nextHoldMs_ += kHoldCheckMs;
        holdsBack();
      } else {
        now_ = end;
        stopAutoTrader();
      }
    }
    return outcome_;
  }

 private:
  platform::WallTime wall() const { return platform::WallTime(std::chrono::milliseconds(now_)); }
  platform::TimePoint steady() const {
    return platform::TimePoint(std::chrono::milliseconds(now_ - terms_.startMs));
  }
  trading::Moment moment() const {
    // Only the trading hours read the time of day; the zone is asked only for them.
    return {.now = steady(),
            .localMinute =
                terms_.money.tradingHoursOn ? trading::localMinuteOfDay(wall(), terms_.zone) : 0};
  }

  void tick() {
    price_ = terms_.step.next(price_, sim::standardNormal(random_));
    const double quote = sim::roundedQuote(price_, terms_.spec.decimals);
    const std::int64_t epochMs = now_ / 1000 * 1000;
    // Contracts settle in the order they were bought.
    for (std::size_t i = 0; i < open_.size();) {
      auto& contract = open_[i];
      if (!contract.entered) {
        if (epochMs > contract.purchaseMs) {
          contract.entered = true;
          contract.entryQuote = quote;
        }
        ++i;
        continue;
      }
      if (++contract.ticksAfterEntry < trading::kContractTicks) {
        ++i;
        continue;
      }
      const OpenContract ended = contract;
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
      settle(ended, quote);
    }
  }

  void settle(const OpenContract& contract, double exitQuote) {
    const bool won = sim::contractWins(terms_.type, contract.entryQuote, exitQuote,
                                       terms_.spec.decimals, terms_.digit);
    const sim::Cents sold = won ? contract.payoutCents : 0;
    const double profit = static_cast<double>(sold - contract.stakeCents) / 100.0;
    outcome_.profit += profit;
    outcome_.contracts += 1;
    followTradingDay();
    try {
      if (won) {
        risk_.onWin(profit);
      } else {
        risk_.onLoss(contract.stake);
      }
    } catch (const trading::RiskHalt& halt) {
      halted(halt.what());
      stopAutoTrader();
    }
    protections_.settled({.won = won, .stake = contract.stake, .profit = profit, .at = steady()});
    if (!autoTrade_) {
      protections_.endPause();
      return;
    }
    holdsBack();
  }

  void autoTraderTick() {
    if (holdsBack()) return;
    buy(risk_.getNextStake());
  }

  // The broker's checks of the stake and the payout; a refused buy buys nothing, and the
  // auto-trader tries again at its next period.
  void buy(double stake) {
    if (sim::isDigitContract(terms_.type) && (terms_.digit < 0 || terms_.digit > 9)) return;
    const double exact = std::min(stake * 100.0, 1e15);
    if (!(exact >= 0)) return;
    const auto cents = static_cast<sim::Cents>(std::llround(exact));
    const auto payout = sim::payoutForStake(terms_.type, cents, terms_.broker.houseEdge);
    if (cents < terms_.broker.minStake || cents > terms_.broker.maxStake ||
        payout > terms_.broker.maxPayout) {
      return;
    }
    open_.push_back(
        {.purchaseMs = now_, .stake = stake, .stakeCents = cents, .payoutCents = payout});
  }

  // The desk's judgement before each automatic buy, after each settlement and every second of a
  // hold; true when nothing may be bought now.
  bool holdsBack() {
    followTradingDay();
    auto verdict = protections_.judge(moment());
    if (!verdict) {
      if (held_) resume();
      return false;
    }
    if (verdict->kind == Verdict::Kind::Halt) {
      halted(verdict->text);
      stopAutoTrader();
      return true;
    }
    if (!held_) nextHoldMs_ = now_ + kHoldCheckMs;
    held_ = verdict->kind;
    return true;
  }

  void resume() {
    const bool pauseOver = held_ == Verdict::Kind::Pause;
    held_.reset();
    if (pauseOver && terms_.money.resumeAtBaseStake) risk_.returnToBaseStake();
  }

  void followTradingDay() {
    if (!tradingDay_ || !tradingDay_->follow(wall())) return;
    risk_.setDailyLoss(0);
    protections_.restart();
  }

  void stopAutoTrader() {
    if (!autoTrade_) return;
    autoTrade_ = false;
    protections_.endPause();
    held_.reset();
  }

  void halted(std::string text) {
    if (outcome_.halt.empty()) outcome_.halt = std::move(text);
  }

  const Terms& terms_;
  std::mt19937_64 random_;
  trading::RiskManager risk_;
  trading::Protections protections_;
  std::optional<trading::TradingDay> tradingDay_;
  std::int64_t now_;
  double price_ = 0;
  std::int64_t nextTickMs_ = 0;
  bool autoTrade_ = false;
  std::int64_t nextAttemptMs_ = 0;
  std::optional<Verdict::Kind> held_;
  std::int64_t nextHoldMs_ = 0;
  std::vector<OpenContract> open_;
  SessionOutcome outcome_;
};

// Linear between the two nearest sessions, the sessions sorted.
double percentile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  const double at = share * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const auto above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

std::vector<HistogramBin> histogramOf(const std::vector<double>& sorted) {
  if (sorted.empty()) return {};
  const double low = sorted.front();
  const double high = sorted.back();
  if (high == low) return {{low, high, static_cast<int>(sorted.size())}};
  const double width = (high - low) / kHistogramBins;
  std::vector<HistogramBin> bins(kHistogramBins);
  for (int i = 0; i < kHistogramBins; ++i) {
    bins[i].from = low + width * i;
    bins[i].to = i + 1 == kHistogramBins ? high : low + width * (i + 1);
  }
  for (double profit : sorted) {
    auto index = static_cast<int>((profit - low) / width);
    bins[std::clamp(index, 0, kHistogramBins - 1)].sessions += 1;
  }
  return bins;
}

void summarise(const std::vector<std::optional<SessionOutcome>>& outcomes, OddsResult& result) {
  std::vector<double> profits;
  std::map<std::string, int> halts;
  int takeProfit = 0;
  double contracts = 0;
  for (const auto& outcome : outcomes) {
    if (!outcome) continue;
    profits.push_back(outcome->profit);
    contracts += outcome->contracts;
    if (outcome->halt == trading::TakeProfit::kReached) {
      takeProfit += 1;
    } else if (!outcome->halt.empty()) {
      halts[outcome->halt] += 1;
    }
  }
  result.sessions = static_cast<int>(profits.size());
  if (profits.empty()) return;
  const double sessions = static_cast<double>(profits.size());
  double total = 0;
  for (double profit : profits) total += profit;
  result.meanProfit = total / sessions;
  result.meanContracts = contracts / sessions;
  result.takeProfit = takeProfit / sessions;
  for (const auto& [text, count] : halts) result.halts.emplace_back(text, count / sessions);
  std::stable_sort(result.halts.begin(), result.halts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::sort(profits.begin(), profits.end());
  result.medianProfit = percentile(profits, 0.5);
  result.p5Profit = percentile(profits, 0.05);
  result.p95Profit = percentile(profits, 0.95);
  result.histogram = histogramOf(profits);
}

}  // namespace

OddsResult simulateSessions(const TradingSettings& settings, const OddsOptions& options,
                            RunControl& control) {
  OddsResult result;
  result.odds = contractOdds(settings);
  result.expectedLossPerContract =
      expectedLossPerUnit(result.odds.winProbability, result.odds.payoutRatio);

  const auto type = sim::parseContractType(settings.contractType);
  const auto indices = sim::syntheticIndices();
  const auto spec = std::find_if(indices.begin(), indices.end(), [&](const auto& index) {
    return index.symbol == settings.symbol;
  });
  if (!type || spec == indices.end() || options.sessions <= 0) {
    control.progress.store(1);
    return result;
  }

  // The base stake is the stake typed for manual trades, as on the desk.
  trading::RiskConfig risk = settings.risk;
  risk.baseStake = settings.stake;
  const std::int64_t startMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(options.start.time_since_epoch())
          .count();
  const Terms terms{.spec = *spec,
                    .step = sim::WalkStep(*spec),
                    .type = *type,
                    .digit = settings.digit,
                    .risk = risk,
                    .money = settings.money,
                    .broker = sim::ExchangeOptions{},
                    .startMs = startMs,
                    .endMs = startMs + std::int64_t{options.sessionMinutes} * 60000,
                    .zone = options.zone};

  const int total = options.sessions;
  std::vector<std::optional<SessionOutcome>> outcomes(static_cast<std::size_t>(total));
  std::atomic<int> next{0};
  std::atomic<int> done{0};
  std::atomic<bool> failed{false};
  const std::uint64_t seed = splitmix64(options.seed);
  const int threads = std::clamp(options.threads, 1, std::max(1, total / kChunk + 1));
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(threads));

  auto work = [&](std::exception_ptr& failure) {
    try {
      for (;;) {
        const int first = next.fetch_add(kChunk);
        if (first >= total) return;
        const int last = std::min(total, first + kChunk);
        for (int index = first; index < last; ++index) {
          if (control.cancelled.load() || failed.load()) return;
          Session session(terms, splitmix64(seed + static_cast<std::uint64_t>(index)));
          outcomes[static_cast<std::size_t>(index)] = session.run();
          const double progress = static_cast<double>(done.fetch_add(1) + 1) / total;
          double shown = control.progress.load();
          while (shown < progress && !control.progress.compare_exchange_weak(shown, progress)) {
          }
        }
      }
    } catch (...) {
      failure = std::current_exception();
      failed.store(true);
    }
  };

  // Each thread owns its sessions' objects; they share the read-only terms and the atomics.
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back(work, std::ref(failures[i]));
  work(failures[0]);
  for (auto& worker : workers) worker.join();
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  result.cancelled = control.cancelled.load() && done.load() < total;
  summarise(outcomes, result);
  return result;
}

}  // namespace nalvor::replay
