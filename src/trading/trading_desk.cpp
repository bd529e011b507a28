#include "trading/trading_desk.h"

#include <algorithm>
#include <utility>

#include "broker/broker_error.h"
#include "platform/async.h"
#include "platform/log.h"
#include "trading/stake_plan.h"

namespace nalvor::trading {

namespace {

constexpr const char* kAutoTraderActive = "Auto-Trader Active. Waiting for next entry...";

// The base stake has no setting of its own: it is always the stake typed for manual trades.
RiskConfig withBaseStake(RiskConfig config, double stake) {
  config.baseStake = stake;
  return config;
}

// The settings of the stake plan alone, and those of the protections alone.
MoneySettings planOf(const MoneySettings& s) {
  return {.plan = s.plan,
          .reverseMartingaleWins = s.reverseMartingaleWins,
          .ladder = s.ladder,
          .ladderRestarts = s.ladderRestarts,
          .martingaleAfterLosses = s.martingaleAfterLosses};
}

MoneySettings protectionsOf(MoneySettings s) {
  const MoneySettings noPlan;
  s.plan = noPlan.plan;
  s.reverseMartingaleWins = noPlan.reverseMartingaleWins;
  s.ladder = noPlan.ladder;
  s.ladderRestarts = noPlan.ladderRestarts;
  s.martingaleAfterLosses = noPlan.martingaleAfterLosses;
  return s;
}

}  // namespace

TradingDesk::TradingDesk(platform::Clock& clock, boost::asio::any_io_executor executor,
                         StatusLine& status, std::function<void()> onChanged,
                         JournalLink journalLink, LocalZone zone)
    : clock_(clock),
      executor_(std::move(executor)),
      zone_(std::move(zone)),
      status_(status),
      onChanged_(std::move(onChanged)),
      state_{.riskConfig = withBaseStake(RiskConfig{}, TradingState{}.stake)},
      risk_(state_.riskConfig),
      autoTrader_(clock, [this] { onAutoTraderTick(); }),
      holdTimer_(clock),
      journal_(clock, std::move(journalLink)),
      settlement_(clock, executor_, followed_, journal_, state_.recentTrades, risk_, reports(),
                  [this] { stopAutoTrader(); },
                  {.beforeCounting = [this] { followTradingDay(); },
                   .counted = [this](const SettledContract& contract) { counted(contract); }}),
      lostBuys_(
          clock, executor_, followed_,
          {.holds = [this](const Json& contractId) { return journal_.holds(contractId); },
           .pendingIntents = [this] { return journal_.takeOverPendingIntents(); },
           .notBought = [this](const journal::Contract& sent) { journal_.recordNotBought(sent); }},
          [this](const std::shared_ptr<broker::BrokerClient>& client, journal::Contract contract,
                 const broker::BuyResult& bought) {
            settlement_.followLate(client, std::move(contract), bought);
          }),
      trades_(clock, state_, client_, journal_, followed_, lostBuys_, settlement_, reports(),
              [this](const std::string& status) {
                showStatus(status);
                stopAutoTrader();
              }) {}

TradingDesk::~TradingDesk() = default;

DeskReports TradingDesk::reports() {
  return {.showStatus = [this](std::string text) { showStatus(std::move(text)); },
          .changed = [this] { changed(); }};
}

void TradingDesk::attachClient(std::shared_ptr<broker::BrokerClient> client) {
  if (client == client_) return;
  client_ = std::move(client);
  if (client_) {
    client_->setTokenRejectedCallback([this, alive = std::weak_ptr<const bool>(alive_)] {
      if (alive.lock()) tokenRejected();
    });
  }
  lostBuys_.attach(client_);
  followAutoTrader();
  openJournalSession();
  if (tradingDay_) startTradingDay();
  changed();
  recover();
  lostBuys_.reconcile();
}

void TradingDesk::openJournalSession() {
  auto accountId = client_ ? client_->accountId() : std::string();
  if (auto failure = journal_.openSession(std::move(accountId))) showStatus(*failure);
}

// The contracts of the account that the journal holds as open are followed again and settled
// once, as if never lost: this run's own, and those of runs that have ended. Another copy of the
// program running on the same journal follows and counts its own.
void TradingDesk::recover() {
  auto client = client_;
  if (!client || !journal_.holdsAccount()) return;
  auto open = journal_.takeOverOpenContracts();
  if (open.failure) {
    showStatus(*open.failure);
    changed();
    return;
  }
  for (auto& entry : open.entries) {
    platform::logInfo("Following contract " + contractIdText(entry.contract.contractId) +
                      " again, bought before the terminal last stopped");
    settlement_.follow(client, std::move(entry.contract), /*recovered=*/true);
  }
  // The buys sent before the terminal last stopped whose outcome the journal does not know: the
  // broker's listings say which contract each bought, if any.
  lostBuys_.restore();
}

void TradingDesk::resetSession() {
  if (!journal_.holdsAccount()) {
    showStatus(std::string(DeskJournal::kUnavailable) + ": the session cannot be reset");
    changed();
    return;
  }
  if (auto failure = journal_.startNewSession()) showStatus(*failure);
  changed();
}

void TradingDesk::exportJournal(const std::filesystem::path& folder) {
  if (!journal_.holdsAccount()) {
    showStatus(std::string("Export failed: ") + DeskJournal::kUnavailable);
    changed();
    return;
  }
  auto exported = journal_.exportCsv(folder);
  showStatus(exported.failure ? "Export failed: " + *exported.failure
                              : "Exported " + std::to_string(exported.contracts) +
                                    " contracts to " + exported.file.string());
  changed();
}

void TradingDesk::showStatus(std::string text) { status_.show(std::move(text)); }

void TradingDesk::setSymbolCatalog(SymbolCatalog catalog) {
  if (catalog == state_.symbols) return;
  state_.symbols = std::move(catalog);
  if (!state_.symbols.find(state_.symbol)) {
    state_.symbol = state_.symbols.firstChoice();
    followAutoTrader();
  }
  changed();
}

void TradingDesk::setSymbol(std::string symbol) {
  if (symbol == state_.symbol) return;
  state_.symbol = std::move(symbol);
  followAutoTrader();
  changed();
}

void TradingDesk::setContractType(std::string contractType) {
  if (contractType == state_.contractType) return;
  state_.contractType = std::move(contractType);
  followAutoTrader();
  changed();
}

void TradingDesk::setDigit(int digit) {
  if (digit == state_.digit) return;
  state_.digit = digit;
  followAutoTrader();
  changed();
}

void TradingDesk::setStake(double stake) {
  if (stake == state_.stake) return;
  state_.stake = stake;
  replaceRiskConfig(withBaseStake(state_.riskConfig, stake));
  changed();
}

void TradingDesk::setAutoTrade(bool on) {
  if (on == state_.autoTrade) return;
  state_.autoTrade = on;
  followAutoTrader();
  // A limit of the card already reached halts at once, and a pause under way says so: the trader
  // does not wait a period to learn that nothing will be bought.
  if (on && client_) holdsBack();
  changed();
}

void TradingDesk::setMoneySettings(const MoneySettings& settings) {
  if (settings == state_.money) return;
  const MoneySettings before = std::exchange(state_.money, settings);
  // Only a changed plan starts its progression again, and only changed rules start afresh.
  if (planOf(before) != planOf(settings)) {
    risk_.setPlan(makeStakePlan(settings, state_.riskConfig));
  }
  if (protectionsOf(before) != protectionsOf(settings)) protections_.configure(settings);
  if (!settings.tradingDayOn) {
    tradingDay_.reset();
    dayStatistics_.reset();
  } else if (!before.tradingDayOn || before.tradingDayStartsAt != settings.tradingDayStartsAt) {
    tradingDay_.emplace(settings.tradingDayStartsAt, zone_);
    startTradingDay();
  }
  // A rule switched off may have been what held the auto-trader back.
  if (held_) holdsBack();
  changed();
}

std::optional<platform::WallTime> TradingDesk::tradingDayStart() const {
  if (!tradingDay_) return std::nullopt;
  return tradingDay_->start();
}

void TradingDesk::startTradingDay() {
  tradingDay_->follow(clock_.wallNow());
  auto settled = journal_.settledSince(tradingDay_->start());
  if (!settled) {
    // Without the journal, the figures of this run are the best known.
    if (journal_.holdsAccount()) {
      platform::logWarning("The trading day's figures could not be read from the journal");
    }
    dayStatistics_.reset();
    return;
  }
  std::stable_sort(settled->begin(), settled->end(), [](const auto& a, const auto& b) {
    return a.settlement->settledAt < b.settlement->settledAt;
  });
  double lostStakes = 0;
  std::vector<double> profits;
  for (const auto& entry : *settled) {
    bool won = entry.settlement->status == "won";
    if (!won) lostStakes += entry.contract.stake;
    profits.push_back(entry.settlement->profit.value_or(won ? 0 : -entry.contract.stake));
  }
  risk_.setDailyLoss(lostStakes);
  protections_.restart(profits);
  dayStatistics_ = journal::statisticsOf(*settled);
}

void TradingDesk::refreshDayStatistics() {
  if (!tradingDay_) return;
  // A journal no other run writes to holds nothing of the day but what this desk settled: the
  // contract just counted is folded in, as the session's figures are, and the day is not read
  // back after every contract.
  auto counted = journal_.takeLastSettled();
  if (counted && dayStatistics_) {
    dayStatistics_->add(counted->stake, counted->settlement);
    return;
  }
  auto settled = journal_.settledSince(tradingDay_->start());
  dayStatistics_ = settled ? std::optional(journal::statisticsOf(*settled)) : std::nullopt;
}

void TradingDesk::followTradingDay() {
  if (!tradingDay_ || !tradingDay_->follow(clock_.wallNow())) return;
  risk_.setDailyLoss(0);
  protections_.restart();
  dayStatistics_ = journal::Statistics{};
}

Moment TradingDesk::moment() const {
  return {.now = clock_.now(), .localMinute = localMinuteOfDay(clock_.wallNow(), zone_)};
}

void TradingDesk::setUseMartingale(bool on) {
  editRiskConfig([on](RiskConfig& c) { c.useMartingale = on; });
}

void TradingDesk::setMartingaleMultiplier(double multiplier) {
  editRiskConfig([multiplier](RiskConfig& c) { c.martingaleMultiplier = multiplier; });
}

void TradingDesk::setMaxConsecutiveLosses(int count) {
  editRiskConfig([count](RiskConfig& c) { c.maxConsecutiveLosses = count; });
}

void TradingDesk::setMaxStake(double maxStake) {
  editRiskConfig([maxStake](RiskConfig& c) { c.maxStake = maxStake; });
}

void TradingDesk::setDailyLossLimit(double limit) {
  editRiskConfig([limit](RiskConfig& c) { c.dailyLossLimit = limit; });
}

void TradingDesk::buy() { startTrade(state_.contractType, state_.stake, journal::Origin::Manual); }

boost::asio::awaitable<void> TradingDesk::executeTrade(std::string contractType, double stake,
                                                       journal::Origin origin) {
  return trades_.executeTrade(std::move(contractType), stake, origin);
}

void TradingDesk::editRiskConfig(const std::function<void(RiskConfig&)>& edit) {
  RiskConfig config = state_.riskConfig;
  edit(config);
  if (config == state_.riskConfig) return;
  replaceRiskConfig(config);
  changed();
}

void TradingDesk::replaceRiskConfig(const RiskConfig& config) {
  state_.riskConfig = config;
  risk_.updateConfig(state_.riskConfig);
}

void TradingDesk::followAutoTrader() {
  bool active = state_.autoTrade && client_;
  if (!active) {
    // Switching automatic trading off ends a pause.
    protections_.endPause();
    endHold();
  }
  if (active && !held_) showStatus(kAutoTraderActive);
  autoTrader_.restart(active);
}

bool TradingDesk::holdsBack() {
  followTradingDay();
  auto verdict = protections_.judge(moment());
  if (!verdict) {
    if (held_) resume();
    return false;
  }
  if (verdict->kind == Verdict::Kind::Halt) {
    showStatus("HALTED: " + verdict->text);
    stopAutoTrader();
    changed();
    return true;
  }
  // Redrawn only when the text changes: a wait outside the trading hours keeps one text.
  bool drawn = status_.text() == verdict->text;
  showStatus(verdict->text);
  if (!held_) holdTimer_.startRepeating(std::chrono::seconds(1), [this] { holdsBack(); });
  held_ = verdict->kind;
  if (!drawn) changed();
  return true;
}

void TradingDesk::resume() {
  bool pauseOver = held_ == Verdict::Kind::Pause;
  endHold();
  showStatus(kAutoTraderActive);
  if (pauseOver && state_.money.resumeAtBaseStake) risk_.returnToBaseStake();
  changed();
}

void TradingDesk::endHold() {
  held_.reset();
  holdTimer_.cancel();
}

void TradingDesk::counted(const SettledContract& contract) {
  protections_.settled(contract);
  refreshDayStatistics();
  if (!state_.autoTrade || !client_) {
    // A pause holds back automatic trading only: with it off, there is nothing to hold back.
    protections_.endPause();
    return;
  }
  holdsBack();
}

// A halt switches automatic trading off; the status line already says why: the limit reached, or
// the journal that cannot record buys ahead.
void TradingDesk::stopAutoTrader() {
  if (!state_.autoTrade) return;
  state_.autoTrade = false;
  followAutoTrader();
}

void TradingDesk::tokenRejected() {
  showStatus(std::string("Failed: ") + broker::kTokenRejected);
  stopAutoTrader();
  changed();
}

void TradingDesk::onAutoTraderTick() {
  // A tick that finds a trade in flight, or the broker's trading budget spent, is dropped, not
  // deferred.
  if (state_.tradeInFlight) return;
  if (client_ && client_->rateLimitWait("buy")) return;
  if (holdsBack()) return;
  startTrade(state_.contractType, risk_.getNextStake(), journal::Origin::Automatic);
}

void TradingDesk::startTrade(std::string contractType, double stake, journal::Origin origin) {
  // The broker would refuse the price; an automatic trader would meet the refusal every period.
  if (auto refusal = state_.symbols.refusal(state_.symbol); refusal && client_) {
    if (origin == journal::Origin::Automatic) {
      showStatus("HALTED: " + *refusal);
      stopAutoTrader();
    } else {
      showStatus("Trade failed: " + *refusal);
    }
    changed();
    return;
  }
  platform::spawn(
      executor_, executeTrade(std::move(contractType), stake, origin),
      [](const std::exception_ptr& failure) {
        platform::logError("A trade ended unexpectedly: " + platform::messageOf(failure));
      });
}

void TradingDesk::changed() {
  if (!onChanged_) return;
  // A failing view must not leave a trade half-done (an in-flight flag never cleared).
  try {
    onChanged_();
  } catch (...) {
    platform::logError("The screen failed to take in a trading change: " +
                       platform::messageOf(std::current_exception()));
  }
}

}  // namespace nalvor::trading
