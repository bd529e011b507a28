#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "broker/broker_client.h"
#include "platform/alert_sink.h"
#include "platform/clock.h"
#include "platform/storage.h"
#include "trading/trading_desk.h"
#include "ui/alert_watch.h"
#include "ui/real_account_confirmation.h"
#include "ui/replay_desk.h"
#include "ui/screen.h"
#include "ui/screen_state.h"
#include "ui/tick_recorder.h"

namespace nalvor::ui {

struct ScreenServices {
  boost::asio::any_io_executor executor;
  platform::Clock& clock;
  // A new broker client for one connect attempt, from the token and the application ID.
  std::function<std::shared_ptr<broker::BrokerClient>(std::string token, std::string appId)>
      makeClient;
  platform::SettingsStore& settings;
  platform::SecretStore& secrets;
  // The one change notice: called after every change of what the view shows, whoever made it.
  std::function<void()> changed;
  bool practice = false;
  // This program's journal, or why it could not be opened; and where exports go.
  trading::JournalLink journal;
  std::filesystem::path documents;
  // Where the desktop alerts go; none sends nothing.
  platform::AlertSink* alerts = nullptr;
  // Where the ticks received are kept for replays; none keeps none.
  std::shared_ptr<journal::TickStore> tickStore;
  // The engines replays and simulations run through.
  ReplayEngines replayEngines;
};

// The terminal's one screen: the connection panel until a connect succeeds, then the trading
// layout for good, under a header with the brand, the balance and the status text. Holds the
// screen's state and rules; the view only draws its view model.
class TerminalScreen final : public Screen {
 public:
  static constexpr const char* kAppIdKey = "nalvor_app_id";
  static constexpr const char* kTokenKey = "nalvor_token";
  static constexpr const char* kMoneyKey = "nalvor_money_management";
  static constexpr const char* kAlertsKey = "nalvor_alerts";
  static constexpr const char* kDigitWindowKey = "nalvor_digit_window";
  static constexpr const char* kTickRetentionKey = "nalvor_tick_retention_days";
  static constexpr int kMinTickRetentionDays = 1;
  static constexpr int kMaxTickRetentionDays = 365;
  static constexpr const char* kEmergencyStopped =
      "Emergency stop: automatic trading switched off.";

  explicit TerminalScreen(ScreenServices services);
  ~TerminalScreen() override;

  Json viewModel() override;
  void pageOpened() override { tokenCrossed_.reset(); }
  void handleIntent(const Json& intent) override;

  // The action of "Connect to Deriv".
  boost::asio::awaitable<void> connectAccount();

  const trading::TradingDesk& desk() const { return desk_; }
  const ReplayDesk& replayDesk() const { return replay_; }
  const ScreenState& state() const { return state_; }
  const std::string& statusText() const { return state_.status.text(); }
  const std::vector<double>& ticks() const { return state_.account.ticks; }
  std::optional<double> balance() const { return state_.account.balance; }
  // A client whose token the broker rejected counts as none: the connection panel shows again, so
  // that the trader can check the token and connect anew.
  bool connected() const { return desk_.client() && !desk_.client()->tokenRejected(); }
  // How many days of recorded ticks are kept, from 1 to 365, for this run and the next; false
  // (and nothing changed) for any other number.
  bool setTickRetentionDays(int days);

 private:
  void edit(const std::string& field, const std::string& text, bool partial);
  void choose(const std::string& field, const std::string& value);
  void toggle(const std::string& field, bool checked);
  void press(const std::string& button);
  void switchAutoTrade(bool on);
  // The real account's question has opened: its line of odds is estimated meanwhile.
  void questionOpened();
  void emergencyStop();
  void choosePlan(const PlanChoice& choice);
  // Keeps the card's settings for the next run and puts them in force.
  void applyMoney();
  // Keeps the "Alerts" settings for the next run; the next alert follows them.
  void storeAlerts();
  void followTickStream();
  // Asks the broker for its symbol list, unless it has been read or is being read.
  void askSymbolList(const std::shared_ptr<broker::BrokerClient>& client);
  boost::asio::awaitable<void> readSymbolList(std::shared_ptr<broker::BrokerClient> client);
  broker::TickCallback tickReceiver();
  broker::FollowedTickCallback digitReceiver();
  // Asks the followed symbol's tick history once, for its last digits.
  void askDigitHistory();
  std::function<void(const std::string&)> statusReporter();
  void showStatus(std::string text);
  // Every change, whoever made it, passes the alert rules on its way to the view.
  void changed();
  AlertSnapshot alertSnapshot() const;

  ScreenServices services_;
  ScreenState state_;
  trading::TradingDesk desk_;
  RealAccountConfirmation confirmation_;
  // The "Replay" view's runs: they read the desk's settings and write nothing of the desk's.
  ReplayDesk replay_;
  // The token revision the page was last sent; none while the page has not been sent the token.
  std::optional<unsigned> tokenCrossed_;
  // Moves the session's elapsed time on while the trading layout shows.
  platform::Timer sessionTimer_;
  // The broker's symbol list is read once; a read that failed is tried again after a reconnection.
  bool symbolListRead_ = false;
  bool symbolListAsked_ = false;
  // Moved on each time the trader switches AUTO-TRADE on.
  unsigned autoTradeStarts_ = 0;
  AlertWatch alerts_;
  TickRecorder tickRecorder_;
  // Callbacks handed to clients and coroutines test this before touching the screen.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace nalvor::ui
