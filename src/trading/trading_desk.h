#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "broker/broker_client.h"
#include "platform/clock.h"
#include "trading/auto_trader.h"
#include "trading/risk_manager.h"
#include "trading/trading_state.h"

namespace nalvor::trading {

// The trading side of the terminal screen: its trading state, the one risk manager, the
// auto-trader and the trades. The screen owns one desk for its whole life, edits the state only
// through the operations below, and re-renders from `state()` whenever `onChanged` is called
// (after every change, whoever caused it: a control, a trade step, a settled contract, the
// auto-trader). Everything runs on the core's event loop.
class TradingDesk {
 public:
  TradingDesk(platform::Clock& clock, boost::asio::any_io_executor executor,
              std::function<void()> onChanged);
  ~TradingDesk();
  TradingDesk(const TradingDesk&) = delete;
  TradingDesk& operator=(const TradingDesk&) = delete;

  const TradingState& state() const { return state_; }
  const RiskManager& riskManager() const { return risk_; }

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
  boost::asio::awaitable<void> executeTrade(std::string contractType, double stake);

 private:
  struct OpenTrade {
    std::string type;
    double stake = 0;
    std::optional<int> digit;
    bool settled = false;
  };

  void startTrade(std::string contractType, double stake);
  void onAutoTraderTick();
  void followAutoTrader();
  void editRiskConfig(const std::function<void(RiskConfig&)>& edit);
  void replaceRiskConfig(const RiskConfig& config);
  broker::ContractUpdateHandler settlementHandler(OpenTrade trade);
  void settle(OpenTrade& trade, const Json& update);
  void changed();

  platform::Clock& clock_;
  boost::asio::any_io_executor executor_;
  std::function<void()> onChanged_;
  TradingState state_;
  RiskManager risk_;
  AutoTrader autoTrader_;
  // Trades and contract handlers can outlive the desk (the client keeps its handlers for life);
  // they test this before touching it.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace nalvor::trading
