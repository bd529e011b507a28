#include "trading/trading_desk.h"

#include "broker/broker_error.h"
#include "platform/async.h"
#include "platform/log.h"

namespace nalvor::trading {

namespace {

constexpr const char* kAutoTraderActive = "Auto-Trader Active. Waiting for next entry...";

// The base stake has no setting of its own: it is always the stake typed for manual trades.
RiskConfig withBaseStake(RiskConfig config, double stake) {
  config.baseStake = stake;
  return config;
}

}  // namespace

TradingDesk::TradingDesk(platform::Clock& clock, boost::asio::any_io_executor executor,
                         StatusLine& status, std::function<void()> onChanged,
                         JournalLink journalLink)
    : executor_(std::move(executor)),
      status_(status),
      onChanged_(std::move(onChanged)),
      state_{.riskConfig = withBaseStake(RiskConfig{}, TradingState{}.stake)},
      risk_(state_.riskConfig),
      autoTrader_(clock, [this] { onAutoTraderTick(); }),
      journal_(clock, std::move(journalLink)),
      settlement_(clock, executor_, followed_, journal_, state_.recentTrades, risk_, reports(),
                  [this] { stopAutoTrader(); }),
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
  changed();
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
  if (active) showStatus(kAutoTraderActive);
  autoTrader_.restart(active);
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
  startTrade(state_.contractType, risk_.getNextStake(), journal::Origin::Automatic);
}

void TradingDesk::startTrade(std::string contractType, double stake, journal::Origin origin) {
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
