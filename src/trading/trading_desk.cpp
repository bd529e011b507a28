#include "trading/trading_desk.h"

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
                         std::function<void()> onChanged, JournalLink journalLink)
    : clock_(clock),
      executor_(std::move(executor)),
      onChanged_(std::move(onChanged)),
      state_{.riskConfig = withBaseStake(RiskConfig{}, TradingState{}.stake)},
      risk_(state_.riskConfig),
      autoTrader_(clock, [this] { onAutoTraderTick(); }),
      journal_(std::move(journalLink)),
      journalAvailable_(journal_.journal != nullptr) {
  if (!journal_.failure.empty()) platform::logError("Journal unavailable: " + journal_.failure);
}

TradingDesk::~TradingDesk() = default;

void TradingDesk::attachClient(std::shared_ptr<broker::BrokerClient> client) {
  if (client == state_.client) return;
  state_.client = std::move(client);
  ++connection_;
  if (state_.client) {
    state_.client->setReconnectedCallback(
        [this, alive = std::weak_ptr<const bool>(alive_),
         weakClient = std::weak_ptr<broker::BrokerClient>(state_.client)] {
          if (alive.expired() || weakClient.lock() != state_.client) return;
          ++connection_;
          reconcile();
        });
  }
  followAutoTrader();
  openJournalSession();
  changed();
  recover();
  reconcile();
}

void TradingDesk::setStatusText(std::string text) {
  if (text == state_.statusText) return;
  state_.statusText = std::move(text);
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
  bool active = state_.autoTrade && state_.client;
  if (active) state_.statusText = kAutoTraderActive;
  autoTrader_.restart(active);
}

void TradingDesk::onAutoTraderTick() {
  // A tick that finds a trade in flight is dropped, not deferred.
  if (state_.tradeInFlight) return;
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
