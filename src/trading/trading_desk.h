#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "broker/broker_client.h"
#include "journal/journal.h"
#include "journal/statistics.h"
#include "platform/clock.h"
#include "trading/auto_trader.h"
#include "trading/risk_manager.h"
#include "trading/trading_state.h"

namespace nalvor::trading {

// The journal the desk writes to, or why there is none. Neither: the desk keeps no journal.
struct JournalLink {
  std::shared_ptr<journal::Journal> journal;
  std::string failure;  // why it could not be opened
};

// The trading side of the terminal screen: its trading state, the one risk manager, the
// auto-trader and the trades. The screen owns one desk for its whole life, edits the state only
// through the operations below, and re-renders from `state()` whenever `onChanged` is called
// (after every change, whoever caused it: a control, a trade step, a settled contract, the
// auto-trader). Everything runs on the core's event loop.
//
// Beside the recent trades, every contract bought is written to the journal when the broker
// confirms it and again when it settles. A journal that cannot be written never stops trading: the
// status text says it is unavailable and the log says why. On attaching a client, the contracts
// of its account that the journal holds as open are followed again and settled once, as if
// never lost. One the broker does not know stays open in the journal and is not counted: it may
// be the broker's answer of a moment, and a later start asks again.
//
// A buy whose reply was lost (it timed out, or its connection went) may have been carried out.
// Such a buy is kept for a while, and the desk reads the account's open contracts after a
// reconnection and after each trade: an open contract it does not follow that matches the buy
// (type, symbol, stake, bought after it was sent) is followed as if its reply had come. A contract
// that no lost buy explains is left alone: another application may trade on the account.
class TradingDesk {
 public:
  TradingDesk(platform::Clock& clock, boost::asio::any_io_executor executor,
              std::function<void()> onChanged, JournalLink journalLink = {});
  ~TradingDesk();
  TradingDesk(const TradingDesk&) = delete;
  TradingDesk& operator=(const TradingDesk&) = delete;

  const TradingState& state() const { return state_; }
  const RiskManager& riskManager() const { return risk_; }

  // The figures of the account's current session, as the journal last gave them.
  const journal::Statistics& statistics() const { return statistics_; }
  // When the current session began; none before an account is known or without a journal.
  std::optional<platform::WallTime> sessionStart() const { return sessionStart_; }
  bool journalAvailable() const { return journalAvailable_; }
  // Begins a new session of the account; the journal keeps the earlier ones.
  void resetSession();
  // Writes the account's whole journal as CSV into `folder`; the status text names the file.
  void exportJournal(const std::filesystem::path& folder);

  // The client of the connect that succeeded; a trade keeps the client it started on.
  void attachClient(std::shared_ptr<broker::BrokerClient> client);
  void setStatusText(std::string text);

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

  // The "Buy Contract" button: one trade of the selected type at the typed stake.
  void buy();

  // Prices one contract, buys it and subscribes to its updates; finishes once the subscription is
  // answered or a step has failed. Reports only through the state and the risk manager. Does
  // nothing while another trade is in flight or before a client is attached.
  boost::asio::awaitable<void> executeTrade(std::string contractType, double stake,
                                            journal::Origin origin = journal::Origin::Manual);

 private:
  struct OpenTrade {
    journal::Contract contract;  // its id once bought
    bool settled = false;
  };

  // A buy sent and not yet answered. `connection` counts the client's reconnections at the send: a
  // reply never comes on a later connection.
  struct BuyInDoubt {
    journal::Contract contract;
    platform::WallTime sentAt;
    int connection = 0;
    bool failed = false;  // timed out, or cut short by the client's close
    std::optional<Json> resolvedBy;
    bool confirmed = false;  // its own reply named the contract, late or not
  };

  void startTrade(std::string contractType, double stake, journal::Origin origin);
  void onAutoTraderTick();
  void followAutoTrader();
  void editRiskConfig(const std::function<void(RiskConfig&)>& edit);
  void replaceRiskConfig(const RiskConfig& config);
  broker::ContractUpdateHandler settlementHandler(OpenTrade trade);
  void settle(OpenTrade& trade, const Json& update);
  void changed();

  // The lost buys' side.
  void forgetBuy(const std::shared_ptr<BuyInDoubt>& buy);
  bool claim(const std::shared_ptr<BuyInDoubt>& buy, const Json& contractId);
  void reconcile();
  boost::asio::awaitable<void> readOpenContracts(std::shared_ptr<broker::BrokerClient> client,
                                                 std::weak_ptr<const bool> alive, int connection);
  void adoptOpenContracts(const std::shared_ptr<broker::BrokerClient>& client,
                          const std::vector<broker::OpenContract>& open);

  // The journal's side.
  void openJournalSession();
  void recover();
  void adoptLateContract(const std::shared_ptr<broker::BrokerClient>& client, OpenTrade trade,
                         const broker::BuyResult& bought);
  void follow(std::shared_ptr<broker::BrokerClient> client, OpenTrade trade, bool recovered);
  // False when the journal failed to take it (the status text says so).
  bool journalBought(const journal::Contract& contract);
  bool journalSettled(const journal::Contract& contract, const journal::Settlement& settlement);
  void refreshStatistics();
  void journalWritten();
  void journalFailed(const std::exception& failure);

  platform::Clock& clock_;
  boost::asio::any_io_executor executor_;
  std::function<void()> onChanged_;
  TradingState state_;
  RiskManager risk_;
  AutoTrader autoTrader_;
  JournalLink journal_;
  bool journalAvailable_ = false;
  std::string accountId_;
  journal::Statistics statistics_;
  std::optional<std::int64_t> sessionId_;
  std::optional<platform::WallTime> sessionStart_;
  std::vector<std::shared_ptr<BuyInDoubt>> buysInDoubt_;
  // The contracts this desk follows until they settle, and those it settled lately, by when: a
  // listing of the open contracts that comes late may still name them.
  std::set<Json> followed_;
  std::map<Json, platform::WallTime> settledLately_;
  // Contracts a listing gave to lost buys, by the buy: a buy's own reply may yet name another.
  std::map<Json, std::shared_ptr<BuyInDoubt>> foundFor_;
  int connection_ = 0;
  // The connection a listing of the open contracts is being read on: a listing asked for on a
  // connection that has since gone is never answered, and the new one reads again at once.
  std::optional<int> listingOn_;
  // Reads the listing again after a failed read while a buy is still looked for.
  platform::Timer relisting_{clock_};
  // Trades and contract handlers can outlive the desk (the client keeps its handlers for life);
  // they test this before touching it.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace nalvor::trading
