#include "ui/terminal_screen.h"

#include <array>
#include <cmath>

#include "platform/async.h"
#include "platform/log.h"
#include "ui/formatting.h"

namespace nalvor::ui {
namespace {

constexpr auto kSymbols = trading::kSymbolCodes;
constexpr auto kContractTypes = trading::kContractTypeCodes;

template <class List>
bool listed(const List& list, const std::string& value) {
  for (const char* item : list) {
    if (value == item) return true;
  }
  return false;
}

// The length of the white space (as UTF-8) that starts at `at`, or 0.
std::size_t spaceAt(const std::string& text, std::size_t at) {
  static const std::array<std::string_view, 16> kWide = {
      "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
      "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80", "\xEF\xBB\xBF",
      "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87"};
  static const std::array<std::string_view, 3> kMoreWide = {"\xE2\x80\x88", "\xE2\x80\x89",
                                                            "\xE2\x80\x8A"};
  const char c = text[at];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
  std::string_view rest(text.data() + at, text.size() - at);
  for (auto space : kWide) {
    if (rest.starts_with(space)) return space.size();
  }
  for (auto space : kMoreWide) {
    if (rest.starts_with(space)) return space.size();
  }
  return 0;
}

}  // namespace

std::string trimmed(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto n = spaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    auto n = spaceAt(text, i);
    if (n == 0) {
      ++i;
      end = i;
    } else {
      i += n;
    }
  }
  // `end` may stop inside a multi-byte character only if that character is not a space; extend to
  // the end of the character.
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return text.substr(begin, end - begin);
}

TerminalScreen::TerminalScreen(ScreenServices services)
    : services_(std::move(services)),
      appIdText_(services_.settings.get(kAppIdKey).value_or("")),
      desk_(
          services_.clock, services_.executor, [this] { changed(); }, services_.journal),
      sessionTimer_(services_.clock) {
  services_.secrets.load(kTokenKey, [this, alive = std::weak_ptr<const bool>(alive_)](
                                        std::optional<std::string> token) {
    // What the user typed meanwhile wins over what was stored.
    if (!alive.lock() || tokenEdited_ || !token) return;
    tokenText_ = *token;
    changed();
  });
}

TerminalScreen::~TerminalScreen() {
  if (desk_.state().client) desk_.state().client->close();
}

std::function<void(const std::string&)> TerminalScreen::statusReporter() {
  return [this, alive = std::weak_ptr<const bool>(alive_)](const std::string& text) {
    if (alive.lock()) desk_.setStatusText(text);
  };
}

boost::asio::awaitable<void> TerminalScreen::connectAccount() {
  // A press while a connect is under way does nothing: two clients would race for the screen.
  if (connecting_ || connected()) co_return;
  std::weak_ptr<const bool> alive = alive_;

  // 1. Both fields, trimmed, must hold something.
  const std::string appId = trimmed(appIdText_);
  const std::string token = trimmed(tokenText_);
  if (appId.empty() || token.empty()) {
    desk_.setStatusText("Enter App ID and PAT");
    co_return;
  }
  // 2. Store them; the fields keep the text as typed.
  services_.settings.set(kAppIdKey, appId);
  services_.secrets.save(kTokenKey, token);
  // 3.
  desk_.setStatusText("Connecting...");
  // 4. A client of its own for this attempt.
  auto client = services_.makeClient(token, appId);
  const std::string symbolAtPress = desk_.state().symbol;
  connecting_ = true;
  changed();
  // 5. Connect; the client reports its progress into the status text.
  try {
    auto connecting = client->connect(accountType_, statusReporter());
    co_await std::move(connecting);
  } catch (const std::exception& e) {
    // A failed client is closed, so it cannot reconnect in the background and report over the
    // connection panel.
    client->close();
    if (!alive.lock()) co_return;
    connecting_ = false;
    desk_.setStatusText(std::string("Failed: ") + e.what());
    co_return;
  }
  if (!alive.lock()) {
    client->close();
    co_return;
  }
  connecting_ = false;
  // 6. The trading layout from now on; the tick-stream rule follows the new client.
  desk_.attachClient(client);
  sessionTimer_.startRepeating(std::chrono::seconds(1), [this] { changed(); });
  followTickStream();
  // 7, 8.
  try {
    broker::BalanceCallback onBalance = [this, alive](double balance, const std::string& currency) {
      if (!alive.lock()) return;
      balance_ = balance;
      currency_ = currency;
      changed();
    };
    auto balanceSubscription = client->subscribeBalance(std::move(onBalance));
    co_await std::move(balanceSubscription);
    if (!alive.lock()) co_return;
    broker::TickCallback onTick = [this, alive](const std::vector<double>& ticks) {
      if (!alive.lock()) return;
      ticks_ = ticks;
      changed();
    };
    auto tickSubscription = client->subscribeTicks(symbolAtPress, std::move(onTick));
    co_await std::move(tickSubscription);
  } catch (const std::exception& e) {
    if (alive.lock()) desk_.setStatusText(std::string("Failed: ") + e.what());
  }
}

void TerminalScreen::followTickStream() {
  auto client = desk_.state().client;
  if (!client) return;
  std::weak_ptr<const bool> alive = alive_;
  auto subscribe = [](std::shared_ptr<broker::BrokerClient> client, std::string symbol,
                      broker::TickCallback onTick) -> boost::asio::awaitable<void> {
    co_await client->subscribeTicks(std::move(symbol), std::move(onTick));
  };
  broker::TickCallback onTick = [this, alive](const std::vector<double>& ticks) {
    if (!alive.lock()) return;
    ticks_ = ticks;
    changed();
  };
  platform::spawn(services_.executor, subscribe(client, desk_.state().symbol, std::move(onTick)),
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
  if (field == "appId") {
    appIdText_ = text;
  } else if (field == "token") {
    tokenText_ = text;
    tokenEdited_ = true;
  } else if (field == "stake" && !locked) {
    stake_.edit(text, partial, Fallback::ZeroWhenUnreadable);
    desk_.setStake(stake_.value);
  } else if (field == "multiplier") {
    multiplier_.edit(text, partial, Fallback::OneWhenZero);
    desk_.setMartingaleMultiplier(multiplier_.value);
  } else if (field == "lossCount") {
    lossCount_.edit(text, partial, Fallback::OneWhenZero, /*whole=*/true);
    desk_.setMaxConsecutiveLosses(static_cast<int>(lossCount_.value));
  } else if (field == "maxStake") {
    maxStake_.edit(text, partial, Fallback::ZeroWhenUnreadable);
    desk_.setMaxStake(maxStake_.value);
  } else if (field == "dailyLossLimit") {
    dailyLossLimit_.edit(text, partial, Fallback::ZeroWhenUnreadable);
    desk_.setDailyLossLimit(dailyLossLimit_.value);
  }
}

void TerminalScreen::choose(const std::string& field, const std::string& value) {
  const bool locked = desk_.state().autoTrade;
  if (field == "accountType" && (value == "demo" || value == "real")) {
    accountType_ = value;
  } else if (field == "symbol" && listed(kSymbols, value)) {
    if (value == desk_.state().symbol) return;
    desk_.setSymbol(value);
    followTickStream();
  } else if (field == "contractType" && listed(kContractTypes, value) && !locked) {
    desk_.setContractType(value);
  } else if (field == "digit" && value.size() == 1 && value[0] >= '0' && value[0] <= '9' &&
             !locked) {
    desk_.setDigit(value[0] - '0');
  }
}

void TerminalScreen::toggle(const std::string& field, bool checked) {
  if (field == "autoTrade") {
    desk_.setAutoTrade(checked);
  } else if (field == "useMartingale") {
    desk_.setUseMartingale(checked);
  }
}

void TerminalScreen::press(const std::string& button) {
  if (button == "connect") {
    auto run = [](TerminalScreen* screen) -> boost::asio::awaitable<void> {
      co_await screen->connectAccount();
    };
    platform::spawn(services_.executor, run(this), [](std::exception_ptr e) {
      platform::logError("connecting failed unexpectedly: " + platform::messageOf(e));
    });
  } else if (button == "buy") {
    const auto& state = desk_.state();
    if (!state.autoTrade && !state.tradeInFlight) desk_.buy();
  } else if (button == "resetSession" && connected()) {
    desk_.resetSession();
  } else if (button == "exportCsv" && connected()) {
    desk_.exportJournal(services_.documents);
  }
}

Json TerminalScreen::viewModel() const {
  const auto& state = desk_.state();
  Json model;
  model["practice"] = services_.practice;
  model["brand"] = "NALVOR SOFTWARE V6.3.0";
  model["balanceText"] = balance_ ? Json(balanceText(*balance_, currency_)) : Json(nullptr);
  model["statusText"] = state.statusText;
  model["layout"] = connected() ? "trading" : "connect";
  model["connect"] = {{"appId", appIdText_}, {"token", tokenText_}, {"accountType", accountType_}};

  Json trades = Json::array();
  for (const auto& record : state.recentTrades) {
    auto row = tradeRow(record);
    trades.push_back({{"type", row.type},
                      {"stake", row.stake},
                      {"profit", row.profit},
                      {"won", row.won},
                      {"time", row.time}});
  }
  Json ticks = Json::array();
  for (double quote : ticks_) ticks.push_back(jsonNumber(quote));
  model["trading"] = {
      {"symbol", state.symbol},
      {"chartTitle", state.symbol + " Live Tick Chart"},
      {"ticks", std::move(ticks)},
      {"contractType", state.contractType},
      {"digit", state.digit},
      {"digitVisible", trading::isDigitTrade(state.contractType)},
      {"stake", stake_.text},
      {"autoTrade", state.autoTrade},
      {"lockedWhileAuto", state.autoTrade},
      {"buyCaption", state.autoTrade ? "Bot Analyzing..." : "Buy Contract"},
      {"buyDisabled", state.autoTrade || state.tradeInFlight},
      {"useMartingale", state.riskConfig.useMartingale},
      {"multiplier", multiplier_.text},
      {"lossCount", lossCount_.text},
      {"maxStake", maxStake_.text},
      {"dailyLossLimit", dailyLossLimit_.text},
      {"trades", std::move(trades)},
      {"statistics", statisticsModel()},
  };
  return model;
}

Json TerminalScreen::statisticsModel() const {
  const auto& s = desk_.statistics();
  auto profitLoss = profitLossText(s.profitLoss);
  std::chrono::seconds elapsed{0};
  if (auto start = desk_.sessionStart()) {
    elapsed = std::chrono::floor<std::chrono::seconds>(services_.clock.wallNow() - *start);
  }
  return {
      {"contracts", std::to_string(s.contracts)},
      {"won", std::to_string(s.won)},
      {"lost", std::to_string(s.lost)},
      {"winRate", winRateText(s.won, s.contracts)},
      {"totalStake", moneyText(s.totalStake)},
      {"totalPayout", moneyText(s.totalPayout)},
      {"profitLoss", profitLoss.text},
      {"profitPositive", profitLoss.positive ? Json(*profitLoss.positive) : Json(nullptr)},
      {"currentLosingStreak", std::to_string(s.currentLosingStreak)},
      {"longestLosingStreak", std::to_string(s.longestLosingStreak)},
      {"largestStake", moneyText(s.largestStake)},
      {"sessionTime", elapsedText(elapsed)},
      {"journalAvailable", desk_.journalAvailable()},
  };
}

}  // namespace nalvor::ui
