#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "broker/broker_client.h"
#include "journal/journal.h"
#include "platform/clock.h"
#include "trading/desk_journal.h"
#include "trading/followed_contracts.h"
#include "trading/lost_buys.h"
#include "trading/settlement.h"
#include "trading/trading_state.h"

namespace nalvor::trading {

// Places one trade at a time: prices the contract, buys it and follows it. Each way a trade can
// end is decided by the step where it happens: refused (nothing bought), bought and followed,
// reply lost (the buy stays in doubt and is looked for), or found open meanwhile (its contract
// was listed before its reply came). Reports only through the state and the desk's reports.
//
// Each buy is written ahead to the journal before it is sent. An automatic buy the journal cannot
// take is not sent, and automatic trading halts: a buy the terminal cannot record is one it may
// lose. A manual buy goes ahead with the journal's warning shown.
class TradeExecutor {
 public:
  static constexpr const char* kJournalHalt = "Journal unavailable: automatic trading halted";

  // `client` is the desk's: the client of the connect that succeeded, none before.
  // `halt` stops automatic trading with the status text that says why.
  TradeExecutor(platform::Clock& clock, TradingState& state,
                const std::shared_ptr<broker::BrokerClient>& client, DeskJournal& journal,
                FollowedContracts& followed, LostBuys& lostBuys, Settlement& settlement,
                DeskReports reports, std::function<void(const std::string& status)> halt);
  TradeExecutor(const TradeExecutor&) = delete;
  TradeExecutor& operator=(const TradeExecutor&) = delete;

  // Finishes once the contract's subscription is answered or a step has failed. Does nothing
  // while another trade is in flight or before a client is attached.
  boost::asio::awaitable<void> executeTrade(std::string contractType, double stake,
                                            journal::Origin origin);
  // How many contracts this executor's buys have bought.
  std::size_t bought() const { return bought_; }

 private:
  // One trade on its way, with what it took from the moment it was placed. The executor may be
  // gone before the trade ends (the screen closed): `alive` says whether it still is.
  struct Trade {
    std::weak_ptr<const bool> alive;
    platform::Clock* clock;  // outlives every desk and every client
    std::shared_ptr<broker::BrokerClient> client;
    std::shared_ptr<journal::Journal> journal;  // still written once the desk is gone
    journal::Contract contract;
    broker::ProposalParams params;
    bool repriced = false;  // a buy refused for a moved price is tried once more, no more
  };

  Trade place(std::string contractType, double stake, journal::Origin origin);
  boost::asio::awaitable<std::optional<broker::Proposal>> price(Trade& trade);
  // The quote's payout per unit staked, kept for the ladder preview of this contract type.
  void rememberPayout(const std::string& contractType, const broker::Proposal& proposal);
  bool writeAhead(Trade& trade);
  boost::asio::awaitable<std::optional<Json>> buy(Trade& trade, broker::Proposal proposal);
  boost::asio::awaitable<void> follow(Trade& trade, Json contractId);
  broker::LateBuyHandler lateReplyHandler(const Trade& trade,
                                          const std::shared_ptr<BuyInDoubt>& doubt);
  void buyFailed(const Trade& trade, const std::shared_ptr<BuyInDoubt>& doubt,
                 const std::exception_ptr& failure);
  // Ends the trade for a failed step, as the broker's refusal means it.
  void fail(const Trade& trade, const std::exception_ptr& failure);
  // Clears the in-flight mark, with the status line saying why the trade failed, if it did.
  void end(const std::optional<std::string>& failure);

  platform::Clock& clock_;
  TradingState& state_;
  const std::shared_ptr<broker::BrokerClient>& client_;
  DeskJournal& journal_;
  FollowedContracts& followed_;
  LostBuys& lostBuys_;
  Settlement& settlement_;
  DeskReports reports_;
  std::function<void(const std::string& status)> halt_;
  std::size_t bought_ = 0;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace nalvor::trading
