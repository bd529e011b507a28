#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>

#include "broker/broker_client.h"
#include "journal/journal.h"
#include "platform/clock.h"
#include "trading/desk_journal.h"
#include "trading/followed_contracts.h"
#include "trading/protections.h"
#include "trading/risk_manager.h"
#include "trading/trade_record.h"

namespace nalvor::trading {

// What the parts of the desk tell the screen. `showStatus` writes the one status line; the screen
// takes it in, with everything else, at the next `changed`.
struct DeskReports {
  std::function<void(std::string)> showStatus;
  std::function<void()> changed;
};

// What the desk does around the risk manager's count of each settled contract.
struct CountingHooks {
  // Before the count: the trading day may have turned since the last.
  std::function<void()> beforeCounting;
  // After it (and after its halt, if any): the protections hear of the contract.
  std::function<void(const SettledContract&)> counted;
};

// Follows bought contracts to their results and settles each once: the journal first, then the
// recent trades, then the risk manager, whose halt stops automatic trading. The broker may report
// the end of a contract more than once (at expiry and again when it is sold); only the first
// report counts.
class Settlement {
 public:
  // `onHalt` switches automatic trading off; the status line already names the limit.
  Settlement(platform::Clock& clock, boost::asio::any_io_executor executor,
             FollowedContracts& followed, DeskJournal& journal, RecentTrades& recentTrades,
             RiskManager& risk, DeskReports reports, std::function<void()> onHalt,
             CountingHooks hooks = {});
  Settlement(const Settlement&) = delete;
  Settlement& operator=(const Settlement&) = delete;

  // Journals a contract just bought and tells the trader it opened, or that the journal failed.
  void opened(const journal::Contract& contract);
  // The handler for the contract's updates. The client keeps it for life: it settles nothing once
  // this settlement is gone.
  broker::ContractUpdateHandler handlerFor(journal::Contract contract);
  // Subscribes to the contract's updates. A recovered contract (one the journal held as open) that
  // the broker does not know stays open in the journal: it may be the broker's answer of a moment.
  void follow(std::shared_ptr<broker::BrokerClient> client, journal::Contract contract,
              bool recovered);
  // A contract whose buy reply was lost or late, now known: opened and followed like any other.
  void followLate(const std::shared_ptr<broker::BrokerClient>& client, journal::Contract contract,
                  const broker::BuyResult& bought);

 private:
  struct OpenTrade {
    journal::Contract contract;
    bool settled = false;
  };

  void settle(OpenTrade& trade, const broker::ContractUpdate& update);

  platform::Clock& clock_;
  boost::asio::any_io_executor executor_;
  FollowedContracts& followed_;
  DeskJournal& journal_;
  RecentTrades& recentTrades_;
  RiskManager& risk_;
  DeskReports reports_;
  std::function<void()> onHalt_;
  CountingHooks hooks_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace nalvor::trading
