#include <cmath>
#include <limits>

#include "platform/async.h"
#include "platform/log.h"
#include "trading/time_of_day.h"
#include "trading/trading_desk.h"

namespace nalvor::trading {

namespace {

// A contract confirmed after its desk was gone (the screen closed meanwhile) still goes into the
// journal, so that the next start follows it to its result.
void journalWithoutDesk(const std::shared_ptr<journal::Journal>& journal,
                        const journal::Contract& contract) {
  if (!journal) return;
  try {
    journal->recordBought(contract);
  } catch (const std::exception& e) {
    platform::logError("Contract " + contractIdText(contract.contractId) +
                       " could not be journalled: " + e.what());
  }
}

}  // namespace

boost::asio::awaitable<void> TradingDesk::executeTrade(std::string contractType, double stake,
                                                       journal::Origin origin) {
  // 1. One trade at a time, and only once connected; a refused call leaves no trace.
  if (!state_.client || state_.tradeInFlight) co_return;
  // 2.
  state_.tradeInFlight = true;
  changed();
  // 3. The selections of this moment belong to the trade, whatever the controls do meanwhile.
  std::weak_ptr<const bool> alive = alive_;
  auto client = state_.client;
  auto journal = journal_.journal;
  // The core's clock outlives every desk and every client.
  platform::Clock* clock = &clock_;
  OpenTrade trade{journal::Contract{.accountId = client->accountId(),
                                    .accountType = client->accountType(),
                                    .contractType = contractType,
                                    .symbol = state_.symbol,
                                    .stake = stake,
                                    .origin = origin}};
  if (isDigitTrade(contractType)) trade.contract.digit = state_.digit;
  broker::ProposalParams params{state_.symbol, contractType, stake, state_.duration, "t"};
  if (trade.contract.digit) params.barrier = std::to_string(*trade.contract.digit);

  std::optional<std::string> failure;
  std::shared_ptr<BuyInDoubt> doubt;
  bool buyAnswered = false;
  try {
    // 4.
    broker::Proposal proposal = co_await client->getProposal(std::move(params));
    // Nothing is bought for a desk that is gone: nobody would follow the contract.
    if (alive.expired()) co_return;
    // 5. From here on the contract may be bought even if a later step fails. A buy that times out
    // may still have been carried out: its late reply is followed like any other.
    trade.contract.buyPrice = proposal.askPrice;
    doubt = std::make_shared<BuyInDoubt>(BuyInDoubt{
        .contract = trade.contract, .sentAt = clock->wallNow(), .connection = connection_});
    buysInDoubt_.push_back(doubt);
    // The handler stays with the client until a late reply comes: it must not hold the client.
    broker::LateBuyHandler onLateReply = [this, alive, weakClient = std::weak_ptr(client), journal,
                                          clock, trade,
                                          doubt](const broker::BuyResult& late) mutable {
      if (doubt->confirmed) return;
      auto lateClient = weakClient.lock();
      if (lateClient && !alive.expired()) {
        // The open contracts may have named it first.
        if (!claim(doubt, late.contractId)) return;
        followed_.insert(late.contractId);
        return adoptLateContract(lateClient, trade, late);
      }
      if (doubt->resolvedBy) return;
      doubt->resolvedBy = late.contractId;
      trade.contract.contractId = late.contractId;
      trade.contract.buyPrice = late.buyPrice.value_or(trade.contract.buyPrice);
      trade.contract.boughtAt = clock->wallNow();
      journalWithoutDesk(journal, trade.contract);
    };
    auto buying = client->buy(proposal.id, proposal.askPrice, std::move(onLateReply));
    broker::BuyResult bought = co_await std::move(buying);
    buyAnswered = true;
    trade.contract.contractId = bought.contractId;
    trade.contract.buyPrice = bought.buyPrice.value_or(proposal.askPrice);
    trade.contract.boughtAt = clock->wallNow();
    if (alive.expired()) {
      if (!doubt->resolvedBy) journalWithoutDesk(journal, trade.contract);
      doubt->resolvedBy = bought.contractId;
      co_return;
    }
    // Only a reconnection's reading of the open contracts can have taken it before its reply.
    if (claim(doubt, bought.contractId)) {
      // 6. A journal that failed to take the contract keeps the status text to say so.
      if (journalBought(trade.contract)) {
        setStatusText("Contract " + contractIdText(bought.contractId) + " opened.");
      }
      followed_.insert(bought.contractId);
      // 7.
      auto following =
          client->subscribeContract(bought.contractId, settlementHandler(std::move(trade)));
      co_await std::move(following);
    }
  } catch (...) {
    failure = platform::messageOf(std::current_exception());
  }
  if (alive.expired()) co_return;
  // A buy that timed out or was cut short may have been carried out; a refused one bought nothing.
  if (doubt && !doubt->resolvedBy) {
    if (failure && (*failure == "TIMEOUT" || *failure == "CLOSED")) {
      doubt->failed = true;
    } else {
      forgetBuy(doubt);
    }
  }
  // A buy whose contract was found open after a reconnection did not fail, whatever its reply.
  const bool foundOpen = doubt && !buyAnswered && doubt->resolvedBy;
  // 8. The risk manager hears only of settled contracts, never of a failed step.
  if (failure && !foundOpen) state_.statusText = "Trade failed: " + *failure;
  // 9.
  state_.tradeInFlight = false;
  changed();
  reconcile();
}

broker::ContractUpdateHandler TradingDesk::settlementHandler(OpenTrade trade) {
  auto contract = std::make_shared<OpenTrade>(std::move(trade));
  return [this, alive = std::weak_ptr<const bool>(alive_), contract](const Json& update) {
    if (!alive.expired()) settle(*contract, update);
  };
}

void TradingDesk::settle(OpenTrade& trade, const Json& update) {
  // 1.
  auto status = update.find("status");
  if (status == update.end() || !status->is_string()) return;
  const auto& result = status->get_ref<const std::string&>();
  if (result != "won" && result != "lost") return;
  // The broker may report the end of a contract more than once (at expiry and again when it is
  // sold); counting a second report would list a trade twice and count its loss twice.
  if (trade.settled) return;
  trade.settled = true;
  followed_.erase(trade.contract.contractId);
  settledLately_[trade.contract.contractId] = clock_.wallNow();

  Json id = update.value("contract_id", Json());
  std::optional<double> profit;
  if (auto it = update.find("profit"); it != update.end()) profit = readNumber(*it);
  if (!profit) {
    platform::logWarning("Contract " + contractIdText(id) + " settled without a readable profit");
  }
  // The journal is written first: a contract it already holds as settled (settled by an earlier
  // run) must not be counted again.
  std::optional<double> payout;
  if (profit) payout = trade.contract.buyPrice + *profit;
  if (!journalSettled(trade.contract, {result, profit, payout, clock_.wallNow()})) return;

  // 2. Listed before the risk manager hears of it, so the contract that halts trading is shown.
  state_.recentTrades.add(TradeRecord{
      .id = id,
      .type = trade.contract.contractType,
      .digit = trade.contract.digit,
      .stake = trade.contract.stake,
      .profit = profit.value_or(std::numeric_limits<double>::quiet_NaN()),
      .status = result,
      .time = localTimeOfDay(clock_.wallNow()),
  });

  // 3. and 4. The amount lost is the stake the trade was placed with, never the reported profit.
  if (result == "won") {
    risk_.onWin();
  } else {
    try {
      risk_.onLoss(trade.contract.stake);
    } catch (const RiskHalt& halt) {
      state_.statusText = std::string("HALTED: ") + halt.what();
      if (state_.autoTrade) {
        state_.autoTrade = false;
        followAutoTrader();
      }
    }
  }
  changed();
}

}  // namespace nalvor::trading
