#include "ui/terminal_screen.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include "broker/broker_error.h"
#include "platform/async.h"
#include "platform/log.h"
#include "platform/text.h"
#include "ui/alert_card.h"
#include "ui/alert_record.h"
#include "ui/money_record.h"
#include "ui/view_model.h"

namespace nalvor::ui {
namespace {

template <class List>
bool listed(const List& list, const std::string& value) {
  for (const char* item : list) {
    if (value == item) return true;
  }
  return false;
}

// A symbol may be chosen while it is listed and can be traded.
bool tradable(const trading::SymbolCatalog& symbols, const std::string& code) {
  const auto* symbol = symbols.find(code);
  return symbol && symbol->tradable();
}

// A whole number of days from 1 to 365, as typed or stored; none for any other text.
std::optional<int> retentionDaysIn(const std::string& text) {
  const std::string digits = trimmed(text);
  int days = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      days < TerminalScreen::kMinTickRetentionDays ||
      days > TerminalScreen::kMaxTickRetentionDays) {
    return std::nullopt;
  }
  return days;
}

int storedRetentionDays(const platform::SettingsStore& settings) {
  return retentionDaysIn(settings.get(TerminalScreen::kTickRetentionKey).value_or(""))
      .value_or(journal::TickStore::kDefaultRetentionDays);
}

}  // namespace

TerminalScreen::TerminalScreen(ScreenServices services)
    : services_(std::move(services)),
      state_{.practice = services_.practice,
             .tickRetentionDays = storedRetentionDays(services_.settings)},
      desk_(
          services_.clock, services_.executor, state_.status, [this] { changed(); },
          services_.journal),
      replay_(ReplayServices{
          .executor = services_.executor,
          .clock = services_.clock,
          .changed = [this] { changed(); },
          .showStatus = [this](std::string text) { showStatus(std::move(text)); },
          .ticks = services_.tickStore,
          .documents = services_.documents,
          .engines = services_.replayEngines,
      }),
      sessionTimer_(services_.clock),
      alerts_(services_.clock, services_.alerts, state_.alerts, [this] { return alertSnapshot(); }),
      tickRecorder_(services_.clock, services_.tickStore, state_.tickRetentionDays) {
  state_.connection.appIdText = services_.settings.get(kAppIdKey).value_or("");
  state_.money = MoneyCard(moneySettingsFrom(services_.settings.get(kMoneyKey)));
  desk_.setMoneySettings(state_.money.settings());
  state_.alerts = alertSettingsFrom(services_.settings.get(kAlertsKey));
  // A stored window that is no longer offered leaves the default.
  state_.digits.chooseWindow(services_.settings.get(kDigitWindowKey).value_or(""));
  services_.secrets.load(kTokenKey, [this, alive = std::weak_ptr<const bool>(alive_)](
                                        std::optional<std::string> token) {
    // What the user typed meanwhile wins over what was stored.
    if (!alive.lock() || state_.connection.tokenEdited || !token) return;
    state_.connection.tokenText = *token;
    ++state_.connection.tokenRevision;
    changed();
  });
}

TerminalScreen::~TerminalScreen() {
  if (desk_.client()) desk_.client()->close();
}

std::function<void(const std::string&)> TerminalScreen::statusReporter() {
  return [this, alive = std::weak_ptr<const bool>(alive_)](const std::string& text) {
    if (alive.lock()) showStatus(text);
  };
}

void TerminalScreen::changed() {
  alerts_.observe();
  if (services_.changed) services_.changed();
}

AlertSnapshot TerminalScreen::alertSnapshot() const {
  const auto& client = desk_.client();
  const auto& trading = desk_.state();
  BrokerLink link = BrokerLink::None;
  if (client) link = client->isOpen() ? BrokerLink::Up : BrokerLink::Down;
  return {.status = state_.status.text(),
          .accountType = client ? client->accountType() : state_.connection.accountType,
          .autoTrade = trading.autoTrade,
          .autoTradeStarts = autoTradeStarts_,
          .link = link,
          .symbol = trading.symbol,
          .lastTick = state_.account.lastTickAt,
          .heldBack = desk_.heldBack(),
          .journalAvailable = desk_.journalAvailable(),
          .bought = desk_.contractsBought()};
}

void TerminalScreen::showStatus(std::string text) {
  if (text == state_.status.text()) return;
  state_.status.show(std::move(text));
  changed();
}

boost::asio::awaitable<void> TerminalScreen::connectAccount() {
  // A press while a connect is under way does nothing: two clients would race for the screen.
  if (state_.connection.connecting || connected()) co_return;
  std::weak_ptr<const bool> alive = alive_;

  // Both fields, trimmed, must hold something.
  const std::string appId = trimmed(state_.connection.appIdText);
  const std::string token = trimmed(state_.connection.tokenText);
  if (appId.empty() || token.empty()) {
    showStatus("Enter App ID and PAT");
    co_return;
  }
  // Store them; the fields keep the text as typed.
  services_.settings.set(kAppIdKey, appId);
  services_.secrets.save(kTokenKey, token);
  // Say that the attempt has begun.
  showStatus("Connecting...");
  // A client of its own for this attempt.
  auto client = services_.makeClient(token, appId);
  state_.connection.connecting = true;
  changed();
  // Connect; the client reports its progress into the status text.
  try {
    auto connecting = client->connect(state_.connection.accountType, statusReporter());
    co_await std::move(connecting);
  } catch (const std::exception& e) {
    // A failed client is closed, so it cannot reconnect in the background and report over the
    // connection panel.
    client->close();
    if (!alive.lock()) co_return;
    state_.connection.connecting = false;
    showStatus(std::string("Failed: ") + e.what());
    co_return;
  }
  if (!alive.lock()) {
    client->close();
    co_return;
  }
  state_.connection.connecting = false;
  // AUTO-TRADE switched on before there was an account to ask about waits for the trader's yes.
  if (desk_.state().autoTrade && !confirmation_.allowsAutoTrade(client)) {
    desk_.setAutoTrade(false);
    questionOpened();
  }
  // The trading layout from now on; the tick-stream rule follows later symbol changes.
  desk_.attachClient(client);
  client->addReconnectedCallback([this, alive, link = std::weak_ptr(client)] {
    auto reconnected = link.lock();
    if (alive.lock() && reconnected && reconnected == desk_.client()) askSymbolList(reconnected);
  });
  sessionTimer_.startRepeating(std::chrono::seconds(1), [this] { changed(); });
  // Follow the balance, then the ticks of the symbol selected now: a symbol chosen while
  // connecting found no client to follow it, and the stream renewed after a drop is this one.
  try {
    broker::BalanceCallback onBalance = [this, alive](double balance, const std::string& currency) {
      if (!alive.lock()) return;
      state_.account.balance = balance;
      state_.account.currency = currency;
      changed();
    };
    auto balanceSubscription = client->subscribeBalance(std::move(onBalance));
    co_await std::move(balanceSubscription);
    if (!alive.lock()) co_return;
    state_.digits.follow(desk_.state().symbol);
    client->setFollowedTickCallback(digitReceiver());
    auto tickSubscription = client->subscribeTicks(desk_.state().symbol, tickReceiver());
    co_await std::move(tickSubscription);
  } catch (const std::exception& e) {
    if (alive.lock()) showStatus(std::string("Failed: ") + e.what());
  }
  // Then the broker's symbols, which the five stand for until they are read.
  if (alive.lock()) askSymbolList(client);
}

void TerminalScreen::askSymbolList(const std::shared_ptr<broker::BrokerClient>& client) {
  if (symbolListRead_ || symbolListAsked_) return;
  symbolListAsked_ = true;
  platform::spawn(services_.executor, readSymbolList(client), [](std::exception_ptr e) {
    platform::logWarning("The symbol list could not be read: " + platform::messageOf(e));
  });
}

boost::asio::awaitable<void> TerminalScreen::readSymbolList(
    std::shared_ptr<broker::BrokerClient> client) {
  std::weak_ptr<const bool> alive = alive_;
  // Until the list is in, another reconnection asks again; a failure leaves the list shown.
  struct Asked {
    std::weak_ptr<const bool> alive;
    bool& asked;
    ~Asked() {
      if (alive.lock()) asked = false;
    }
  } asked{alive, symbolListAsked_};
  std::vector<broker::ActiveSymbol> listed;
  std::map<std::string, std::vector<broker::OfferedContract>> offered;
  try {
    // The symbols the broker lists, with whether each can be traded now.
    auto listing = client->activeSymbols();
    listed = co_await std::move(listing);
    for (const auto& symbol : trading::SymbolCatalog::symbolsToAsk(listed)) {
      try {
        // The contracts offered on each: only symbols with the terminal's contracts are listed.
        auto asking = client->contractsFor(symbol);
        offered[symbol] = co_await std::move(asking);
      } catch (const broker::BrokerError& refused) {
        // A refusal of the symbol itself leaves it out; one of the client as a whole ends the read.
        if (refused.kind() == broker::BrokerErrorKind::RateLimited ||
            refused.kind() == broker::BrokerErrorKind::TokenRejected) {
          throw;
        }
        platform::logWarning("No contracts listed for " + symbol + ": " + refused.what());
      }
    }
  } catch (const std::exception& e) {
    // Unanswered or unreadable: the list shown stays, and a reconnection asks again.
    platform::logWarning("The symbol list could not be read: " + std::string(e.what()));
    co_return;
  }
  if (!alive.lock() || client != desk_.client()) co_return;
  symbolListRead_ = true;
  const std::string before = desk_.state().symbol;
  desk_.setSymbolCatalog(trading::SymbolCatalog::fromBroker(listed, offered));
  if (desk_.state().symbol != before) followTickStream();
}

broker::TickCallback TerminalScreen::tickReceiver() {
  return [this, alive = std::weak_ptr<const bool>(alive_)](std::span<const double> ticks) {
    if (!alive.lock()) return;
    state_.account.ticks.assign(ticks.begin(), ticks.end());
    state_.account.lastTickAt = services_.clock.now();
    changed();
  };
}

broker::FollowedTickCallback TerminalScreen::digitReceiver() {
  return [this, alive = std::weak_ptr<const bool>(alive_)](const broker::FollowedTick& tick) {
    if (!alive.lock()) return;
    tickRecorder_.take(tick);
    if (state_.digits.take(tick)) askDigitHistory();
    changed();
  };
}

void TerminalScreen::askDigitHistory() {
  auto client = desk_.client();
  if (!client) return;
  auto fetch = [](TerminalScreen* screen, std::weak_ptr<const bool> alive,
                  std::shared_ptr<broker::BrokerClient> client, std::string symbol,
                  std::uint64_t request) -> boost::asio::awaitable<void> {
    broker::TickHistory history;
    // The latest ticks, once: the stream goes on filling the statistics meanwhile.
    try {
      auto asked = client->fetchTickHistory(symbol, static_cast<int>(DigitBoard::kHistoryCount));
      history = co_await std::move(asked);
    } catch (const std::exception& e) {
      if (alive.lock()) {
        platform::logWarning("the tick history of " + symbol +
                             " was not read; its last digits count from the stream: " + e.what());
      }
      co_return;
    }
    // Seed the statistics, unless the screen, the symbol or the request is gone meanwhile.
    if (!alive.lock()) co_return;
    if (screen->state_.digits.seed(request, symbol, history)) screen->changed();
  };
  platform::spawn(
      services_.executor,
      fetch(this, alive_, client, state_.digits.symbol(), state_.digits.historyAsked()),
      [](std::exception_ptr e) {
        platform::logWarning("a tick history request failed: " + platform::messageOf(e));
      });
}

void TerminalScreen::followTickStream() {
  // The last digits are the followed symbol's: a new one starts over.
  state_.digits.follow(desk_.state().symbol);
  auto client = desk_.client();
  if (!client) return;
  auto subscribe = [](std::shared_ptr<broker::BrokerClient> client, std::string symbol,
                      broker::TickCallback onTick) -> boost::asio::awaitable<void> {
    co_await client->subscribeTicks(std::move(symbol), std::move(onTick));
  };
  platform::spawn(services_.executor, subscribe(client, desk_.state().symbol, tickReceiver()),
                  [](std::exception_ptr e) {
                    platform::logWarning("a tick subscription failed: " + platform::messageOf(e));
                  });
}

void TerminalScreen::handleIntent(const Json& intent) {
  if (!intent.is_object()) {
    platform::logWarning("an intent that is not an object was ignored");
    changed();
    return;
  }
  // Intents come from the page: every member is checked for its type before it is used.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = intent.find(key);
    if (it == intent.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = intent.find(key);
    if (it == intent.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
  };
  const std::string kind = text("kind").value_or("");
  const std::string field = text("field").value_or("");
  if (kind == "edit" && text("text")) {
    edit(field, *text("text"), flag("partial").value_or(false));
  } else if (kind == "choose" && text("value")) {
    choose(field, *text("value"));
  } else if (kind == "toggle" && flag("checked")) {
    toggle(field, *flag("checked"));
  } else if (kind == "press" && text("button")) {
    press(*text("button"));
  } else {
    platform::logWarning("an intent of an unknown shape was ignored");
  }
  // The view waits for a model after each intent it sent, even one that changed nothing.
  changed();
}

void TerminalScreen::edit(const std::string& field, const std::string& text, bool partial) {
  const bool locked = desk_.state().autoTrade;
  auto& fields = state_.fields;
  if (field == "appId") {
    state_.connection.appIdText = text;
  } else if (field == "token") {
    state_.connection.tokenText = text;
    state_.connection.tokenEdited = true;
  } else if (field == "stake" && !locked) {
    fields.stake.edit(text, partial, Fallback::ZeroWhenUnreadable);
    desk_.setStake(fields.stake.value);
  } else if (field == "multiplier") {
    fields.multiplier.edit(text, partial, Fallback::OneWhenZero);
    desk_.setMartingaleMultiplier(fields.multiplier.value);
  } else if (field == "lossCount") {
    fields.lossCount.edit(text, partial, Fallback::OneWhenZero, /*whole=*/true);
    desk_.setMaxConsecutiveLosses(static_cast<int>(fields.lossCount.value));
  } else if (field == "maxStake") {
    fields.maxStake.edit(text, partial, Fallback::ZeroWhenUnreadable);
    desk_.setMaxStake(fields.maxStake.value);
  } else if (field == "dailyLossLimit") {
    fields.dailyLossLimit.edit(text, partial, Fallback::ZeroWhenUnreadable);
    desk_.setDailyLossLimit(fields.dailyLossLimit.value);
  } else if (field == "tickRetentionDays") {
    // A text that is no number of days keeps the current one.
    if (auto days = retentionDaysIn(text)) setTickRetentionDays(*days);
  } else if (replay_.edit(field, text, partial)) {
    return;
  } else {
    switch (state_.money.edit(field, text, partial)) {
      case MoneyCard::Edit::NotOurs:
        return;
      case MoneyCard::Edit::LadderRefused:
        showStatus(kLadderRefused);
        return;
      case MoneyCard::Edit::Taken:
        applyMoney();
        return;
    }
  }
}

void TerminalScreen::choose(const std::string& field, const std::string& value) {
  const bool locked = desk_.state().autoTrade;
  if (field == "accountType" && (value == "demo" || value == "real")) {
    state_.connection.accountType = value;
  } else if (field == "symbol" && tradable(desk_.state().symbols, value)) {
    if (value == desk_.state().symbol) return;
    desk_.setSymbol(value);
    followTickStream();
  } else if (field == "digitWindow" && state_.digits.chooseWindow(value)) {
    if (!services_.settings.set(kDigitWindowKey, value)) {
      platform::logWarning("the last-digit window could not be saved");
    }
  } else if (field == "contractType" && listed(trading::kContractTypeCodes, value) && !locked) {
    desk_.setContractType(value);
  } else if (field == "digit" && value.size() == 1 && value[0] >= '0' && value[0] <= '9' &&
             !locked) {
    desk_.setDigit(value[0] - '0');
  } else if (auto plan = field == "stakePlan" ? planChoice(value) : std::nullopt) {
    choosePlan(*plan);
  } else if (state_.money.choose(field, value)) {
    applyMoney();
  } else {
    replay_.choose(field, value, desk_.state());
  }
}

void TerminalScreen::toggle(const std::string& field, bool checked) {
  if (field == "autoTrade") {
    switchAutoTrade(checked);
  } else if (field == "useMartingale") {
    // Ticking it picks the Martingale plan; the Risk Settings' sizing is then the plan.
    if (checked && state_.money.settings().plan != trading::StakePlanKind::RiskSettings) {
      choosePlan({trading::StakePlanKind::RiskSettings, true});
    } else {
      desk_.setUseMartingale(checked);
    }
  } else if (toggleAlert(state_.alerts, field, checked)) {
    storeAlerts();
  } else if (state_.money.toggle(field, checked)) {
    applyMoney();
  }
}

void TerminalScreen::choosePlan(const PlanChoice& choice) {
  desk_.setUseMartingale(choice.useMartingale);
  if (choice.kind == state_.money.settings().plan) return;
  state_.money.choosePlan(choice.kind);
  applyMoney();
}

void TerminalScreen::applyMoney() {
  const auto& money = state_.money.settings();
  if (!services_.settings.set(kMoneyKey, moneyRecord(money))) {
    platform::logWarning("the money management settings could not be saved");
  }
  desk_.setMoneySettings(money);
}

bool TerminalScreen::setTickRetentionDays(int days) {
  if (days < kMinTickRetentionDays || days > kMaxTickRetentionDays) return false;
  if (days == state_.tickRetentionDays) return true;
  state_.tickRetentionDays = days;
  tickRecorder_.setRetentionDays(days);
  if (!services_.settings.set(kTickRetentionKey, std::to_string(days))) {
    platform::logWarning("the tick retention could not be saved");
  }
  changed();
  return true;
}

void TerminalScreen::storeAlerts() {
  if (!services_.settings.set(kAlertsKey, alertRecord(state_.alerts))) {
    platform::logWarning("the alert settings could not be saved");
  }
}

// Real money trades automatically only after the trader's yes for this connection: until then
// the switch stays off and the question shows.
void TerminalScreen::switchAutoTrade(bool on) {
  if (!on) {
    confirmation_.withdraw();
    replay_.questionClosed();
  } else if (!confirmation_.allowsAutoTrade(desk_.client())) {
    questionOpened();
    return;
  } else if (!desk_.state().autoTrade) {
    ++autoTradeStarts_;
  }
  desk_.setAutoTrade(on);
}

void TerminalScreen::questionOpened() { replay_.estimateForQuestion(desk_.state()); }

// The window's shortcut, whatever the page shows: automatic trading stops as unticking stops it,
// and a real-account question still open is withdrawn, so that no yes can start it again. Open
// contracts run to their end and are recorded as always.
void TerminalScreen::emergencyStop() {
  const bool wasOn = desk_.state().autoTrade;
  switchAutoTrade(false);
  if (wasOn) showStatus(kEmergencyStopped);
}

void TerminalScreen::press(const std::string& button) {
  if (button == "connect") {
    auto run = [](TerminalScreen* screen) -> boost::asio::awaitable<void> {
      co_await screen->connectAccount();
    };
    platform::spawn(services_.executor, run(this), [](std::exception_ptr e) {
      platform::logError("connecting failed unexpectedly: " + platform::messageOf(e));
    });
  } else if (button == "emergencyStop") {
    emergencyStop();
  } else if (button == "buy") {
    const auto& state = desk_.state();
    if (!state.autoTrade && !state.tradeInFlight) desk_.buy();
  } else if ((button == "confirmRealAccount" || button == "declineRealAccount") && connected()) {
    const bool yes = confirmation_.answer(button == "confirmRealAccount", desk_.client());
    replay_.questionClosed();
    if (yes) {
      ++autoTradeStarts_;
      desk_.setAutoTrade(true);
    }
  } else if (button == "resetSession" && connected()) {
    desk_.resetSession();
  } else if (button == "exportCsv" && connected()) {
    desk_.exportJournal(services_.documents);
  } else {
    replay_.press(button, desk_.state(), connected() ? desk_.client() : nullptr);
  }
}

Json TerminalScreen::viewModel() {
  // The payout of the contract type selected, as its last quote gave it; before one, the run shows
  // no profit if a step wins. The desk keeps the profit per dollar, the preview the whole payout.
  const auto& trading = desk_.state();
  std::optional<double> payout;
  if (auto quoted = trading.payoutRatios.find(trading.contractType);
      quoted != trading.payoutRatios.end()) {
    payout = 1 + quoted->second;
  }
  const auto losingRun =
      trading::previewLosingRun(desk_.riskManager(), payout, state_.account.balance);
  // The question before real-money automatic trading states how this run would end.
  std::optional<std::string> question;
  if (connected() && confirmation_.asking(desk_.client())) {
    question = trading::survivalSummary(losingRun);
  }
  const DeskView desk{
      .trading = desk_.state(),
      .connected = connected(),
      .statistics = desk_.statistics(),
      .sessionStart = desk_.sessionStart(),
      .journalAvailable = desk_.journalAvailable(),
      .accountType = connected() ? desk_.client()->accountType() : std::string(),
      .realAccountQuestion = std::move(question),
      .tradingDayStart =
          desk_.tradingDayStart() ? std::optional(trading.money.tradingDayStartsAt) : std::nullopt,
      .tradingDayBegan = desk_.tradingDayStart(),
      .losingRun = &losingRun,
      .replay = &replay_.panel(),
  };
  auto model = viewModelOf(state_, desk, services_.clock.wallNow());
  if (tokenCrossed_ != state_.connection.tokenRevision) {
    addToken(model, state_.connection);
    tokenCrossed_ = state_.connection.tokenRevision;
  }
  return model;
}

}  // namespace nalvor::ui
