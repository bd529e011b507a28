#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "broker/broker_client.h"
#include "journal/journal.h"
#include "journal/statistics.h"
#include "platform/clock.h"
#include "trading/auto_trader.h"
#include "trading/desk_journal.h"
#include "trading/followed_contracts.h"
#include "trading/lost_buys.h"
#include "trading/protections.h"
#include "trading/risk_manager.h"
#include "trading/settlement.h"
#include "trading/status_line.h"
#include "trading/trade_executor.h"
#include "trading/trading_day.h"
#include "trading/trading_state.h"

namespace nalvor::trading {

// The trading side of the terminal screen: its trading state, the client of the connect that
// succeeded, the one risk manager, the auto-trader and the trades. The screen owns one desk for its
// whole life, edits the state only through the operations below, and re-renders from `state()`
// whenever `onChanged` is called (after every change, whoever caused it: a control, a trade step, a
// settled contract, the auto-trader). The desk writes the screen's status line, which the screen
// owns. Everything runs on the core's event loop.
//
// Beside the recent trades, every contract bought is written to the journal when the broker
// confirms it and again when it settles, and each buy is written ahead before it is sent. A journal
// that cannot be written stops automatic trading only (an automatic buy it cannot record ahead is
// not sent); otherwise the status text says it is unavailable and the log says why. On attaching a
// client, the contracts of its account that the journal holds as open are followed again and
// settled once, as if never lost, unless another copy of the program still running on the same
// journal bought them: that one follows and counts its own. One the broker does not know stays open
// in the journal and is not counted: it may be the broker's answer of a moment, and a later start
// asks again.
//
// A buy whose reply was lost (it timed out, or its connection went) may have been carried out:
// it is looked for among the account's contracts (LostBuys) and followed as if its reply had come.
//
// The desk composes its parts, each the owner of its own state: the trade executor places trades,
// the settlement follows contracts and settles each once, the lost buys look for contracts whose
// reply never came, and the desk journal keeps the session. The parts report through the desk,
// which alone writes the status line and tells the screen of changes.
//
// The protections of the "Money Management" card judge automatic trading before each automatic buy
// and after each settlement: a halt switches it off as the risk manager's do; a pause (its
// countdown in the status line, every second) or a wait outside the trading hours holds back the
// auto-trader's buys until it is over. With a trading day, the day's figures are read back from the
// journal when an account is attached and start again from nothing at each boundary.
class TradingDesk {
 public:
  // `zone` is the local time zone the trading day and the trading hours are read in.
  TradingDesk(platform::Clock& clock, boost::asio::any_io_executor executor, StatusLine& status,
              std::function<void()> onChanged, JournalLink journalLink = {},
              LocalZone zone = systemZone());
  ~TradingDesk();
  TradingDesk(const TradingDesk&) = delete;
  TradingDesk& operator=(const TradingDesk&) = delete;

  const TradingState& state() const { return state_; }
  // The client of the connect that succeeded; none before.
  const std::shared_ptr<broker::BrokerClient>& client() const { return client_; }
  const RiskManager& riskManager() const { return risk_; }

  // The figures of the account's current session, as the journal last gave them; with a trading
  // day under way, those of the day, so that the card counts what the limits count.
  const journal::Statistics& statistics() const {
    return tradingDay_ && dayStatistics_ ? *dayStatistics_ : journal_.statistics();
  }
  // When the current session began; none before an account is known or without a journal.
  std::optional<platform::WallTime> sessionStart() const { return journal_.sessionStart(); }
  bool journalAvailable() const { return journal_.available(); }
  // Whether a pause or a wait for the trading hours holds the auto-trader back now.
  bool heldBack() const { return held_.has_value(); }
  // How many contracts this desk's trades have bought.
  std::size_t contractsBought() const { return trades_.bought(); }
  // When the trading day under way began: the risk figures cover the contracts settled since. None
  // without a trading day: they cover those settled since the program started.
  std::optional<platform::WallTime> tradingDayStart() const;
  // Begins a new session of the account; the journal keeps the earlier ones.
  void resetSession();
  // Writes the account's whole journal as CSV into `folder`; the status text names the file.
  void exportJournal(const std::filesystem::path& folder);

  // The client of the connect that succeeded; a trade keeps the client it started on.
  void attachClient(std::shared_ptr<broker::BrokerClient> client);

  // The symbols to choose from. The selected symbol stays selected while it is listed; otherwise
  // the first that can be traded is.
  void setSymbolCatalog(SymbolCatalog catalog);

  // The controls. Setting an item to the value it has changes nothing and reports nothing.
  void setSymbol(std::string symbol);
  void setContractType(std::string contractType);
  void setDigit(int digit);
  void setStake(double stake);  // also becomes the risk settings' base stake
  void setAutoTrade(bool on);
  void setUseMartingale(bool on);
  void setMartingaleMultiplier(double multiplier);
  void setMaxConsecutiveLosses(int count);
  void setMaxStake(double maxStake);
  void setDailyLossLimit(double limit);
  // The "Money Management" card: the stake plan and the protections.
  void setMoneySettings(const MoneySettings& settings);

  // The "Buy Contract" button: one trade of the selected type at the typed stake. On a symbol the
  // broker lists as closed or suspended nothing is asked: the status text says why, and automatic
  // trading halts there as it does when the broker refuses a market.
  void buy();

  // Prices one contract, buys it and subscribes to its updates (TradeExecutor); finishes once the
  // subscription is answered or a step has failed. Reports only through the state and the risk
  // manager. Does nothing while another trade is in flight or before a client is attached.
  boost::asio::awaitable<void> executeTrade(std::string contractType, double stake,
                                            journal::Origin origin = journal::Origin::Manual);

 private:
  void startTrade(std::string contractType, double stake, journal::Origin origin);
  void onAutoTraderTick();
  // Judges automatic trading now and acts on the verdict; true when it must buy nothing.
  bool holdsBack();
  void counted(const SettledContract& contract);
  // Reads the trading day's figures again from the journal.
  void refreshDayStatistics();
  // What held the auto-trader back is over: it trades on, at the base stake after a pause when
  // the trader asked for it.
  void resume();
  void endHold();
  // Takes up the trading day under way, its figures read back from the journal.
  void startTradingDay();
  // At a boundary, the figures of the day that ended count no more.
  void followTradingDay();
  Moment moment() const;
  void followAutoTrader();
  void stopAutoTrader();
  // The broker no longer accepts the token: automatic trading stops until the trader connects
  // again.
  void tokenRejected();
  void editRiskConfig(const std::function<void(RiskConfig&)>& edit);
  void replaceRiskConfig(const RiskConfig& config);
  void openJournalSession();
  void recover();
  // Writes the status line; the screen takes it in at the next change notice.
  void showStatus(std::string text);
  void changed();
  DeskReports reports();

  platform::Clock& clock_;
  boost::asio::any_io_executor executor_;
  LocalZone zone_;
  StatusLine& status_;
  std::function<void()> onChanged_;
  TradingState state_;
  std::shared_ptr<broker::BrokerClient> client_;
  RiskManager risk_;
  AutoTrader autoTrader_;
  Protections protections_;
  std::optional<TradingDay> tradingDay_;
  // The trading day's figures as the journal gives them; none when it cannot be read.
  std::optional<journal::Statistics> dayStatistics_;
  // What holds the auto-trader back, while something does; its timer redraws the countdown.
  std::optional<Verdict::Kind> held_;
  platform::Timer holdTimer_;
  // The parts hold references to the members above them and to each other in this order, so
  // each is destroyed before what it uses.
  DeskJournal journal_;
  FollowedContracts followed_;
  Settlement settlement_;
  LostBuys lostBuys_;
  TradeExecutor trades_;
  // The client's callbacks test this before touching the desk: a client may outlive it.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace nalvor::trading
