#include "trading/trade_executor.h"

#include "broker/broker_error.h"
#include "platform/async.h"
#include "platform/failpoint.h"
#include "platform/log.h"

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

TradeExecutor::TradeExecutor(platform::Clock& clock, TradingState& state,
                             const std::shared_ptr<broker::BrokerClient>& client,
                             DeskJournal& journal, FollowedContracts& followed, LostBuys& lostBuys,
                             Settlement& settlement, DeskReports reports,
                             std::function<void(const std::string& status)> halt)
    : clock_(clock),
      state_(state),
      client_(client),
      journal_(journal),
      followed_(followed),
      lostBuys_(lostBuys),
      settlement_(settlement),
      reports_(std::move(reports)),
      halt_(std::move(halt)) {}

boost::asio::awaitable<void> TradeExecutor::executeTrade(std::string contractType, double stake,
                                                         journal::Origin origin) {
  // One trade at a time, and only once connected; a refused call leaves no trace.
  if (!client_ || state_.tradeInFlight) co_return;
  // In flight until one of the steps below ends the trade, whichever way it ends.
  state_.tradeInFlight = true;
  reports_.changed();
  // The selections of this moment belong to the trade, whatever the controls do meanwhile.
  Trade trade = place(std::move(contractType), stake, origin);
  // The broker's price; a refused or unanswered quote ends the trade with nothing bought.
  std::optional<broker::Proposal> proposal = co_await price(trade);
  if (!proposal) co_return;
  // The buy at that price; only a contract its reply names is left for this trade to follow.
  std::optional<Json> contractId = co_await buy(trade, std::move(*proposal));
  if (!contractId) co_return;
  // The contract's updates, so that it settles; the trade ends once the broker has answered.
  co_await follow(trade, std::move(*contractId));
}

TradeExecutor::Trade TradeExecutor::place(std::string contractType, double stake,
                                          journal::Origin origin) {
  Trade trade{.alive = alive_,
              .clock = &clock_,
              .client = client_,
              .journal = journal_.journal(),
              .contract = journal::Contract{.accountId = client_->accountId(),
                                            .accountType = client_->accountType(),
                                            .contractType = contractType,
                                            .symbol = state_.symbol,
                                            .stake = stake,
                                            .origin = origin}};
  if (isDigitTrade(contractType)) trade.contract.digit = state_.digit;
  trade.params = {state_.symbol, std::move(contractType), stake, state_.duration, "t"};
  if (trade.contract.digit) trade.params.barrier = std::to_string(*trade.contract.digit);
  return trade;
}

// The executor is touched only while `trade.alive` holds.
boost::asio::awaitable<std::optional<broker::Proposal>> TradeExecutor::price(Trade& trade) {
  std::optional<broker::Proposal> proposal;
  try {
    // A copy: a buy refused for a moved price asks again with the same terms.
    auto quoting = trade.client->getProposal(trade.params);
    proposal = co_await std::move(quoting);
  } catch (...) {
    // Refused or unanswered: nothing was bought.
    if (!trade.alive.expired()) fail(trade, std::current_exception());
    co_return std::nullopt;
  }
  // Nothing is bought for a desk that is gone: nobody would follow the contract.
  if (trade.alive.expired()) co_return std::nullopt;
  rememberPayout(trade.params.contractType, *proposal);
  co_return proposal;
}

void TradeExecutor::rememberPayout(const std::string& contractType,
                                   const broker::Proposal& proposal) {
  if (!proposal.payout || proposal.askPrice <= 0) return;
  state_.payoutRatios[contractType] = *proposal.payout / proposal.askPrice - 1;
}

// From the send on, the contract may be bought whatever happens next: the buy stays in doubt
// until its reply, late or not, or a listing of the account's contracts names the contract.
boost::asio::awaitable<std::optional<Json>> TradeExecutor::buy(Trade& trade,
                                                               broker::Proposal proposal) {
  trade.contract.buyPrice = proposal.askPrice;
  if (!writeAhead(trade)) co_return std::nullopt;

  auto doubt = lostBuys_.remember(trade.contract);
  broker::BuyResult bought;
  std::exception_ptr failure;
  try {
    platform::failpoint("before-buy");
    auto buying = trade.client->buy(proposal.id, proposal.askPrice, lateReplyHandler(trade, doubt));
    bought = co_await std::move(buying);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (trade.alive.expired()) co_return std::nullopt;
    // A moved price bought nothing: one fresh proposal, and one more buy at its price.
    if (broker::kindOf(failure) == broker::BrokerErrorKind::PriceMoved && !doubt->resolvedBy &&
        !std::exchange(trade.repriced, true)) {
      lostBuys_.refused(doubt);
      std::optional<broker::Proposal> repriced = co_await price(trade);
      if (!repriced) co_return std::nullopt;
      auto buyingAgain = buy(trade, std::move(*repriced));
      co_return co_await std::move(buyingAgain);
    }
    buyFailed(trade, doubt, failure);
    co_return std::nullopt;
  }
  trade.contract.contractId = bought.contractId;
  trade.contract.buyPrice = bought.buyPrice.value_or(proposal.askPrice);
  trade.contract.boughtAt = trade.clock->wallNow();
  platform::failpoint("buy-answered");
  if (trade.alive.expired()) {
    if (!doubt->resolvedBy) journalWithoutDesk(trade.journal, trade.contract);
    doubt->resolvedBy = bought.contractId;
    co_return std::nullopt;
  }
  // Only a reconnection's reading of the open contracts can have taken it before its reply; it
  // is followed from there.
  if (!lostBuys_.claim(doubt, bought.contractId)) {
    end(std::nullopt);
    co_return std::nullopt;
  }
  co_return bought.contractId;
}

// The journal records the buy before it leaves, so that a run killed before its reply is journalled
// does not forget it. False when the buy is not to be sent.
bool TradeExecutor::writeAhead(Trade& trade) {
  auto intent = journal_.recordIntent(trade.contract, clock_.wallNow());
  trade.contract.intent = intent.id;
  if (!intent.failure) return true;
  if (trade.contract.origin == journal::Origin::Manual) {
    reports_.showStatus(*intent.failure);
    reports_.changed();
    return true;
  }
  halt_(kJournalHalt);
  end(std::nullopt);
  return false;
}

// A contract whose subscription fails is still followed: the client keeps its handler.
boost::asio::awaitable<void> TradeExecutor::follow(Trade& trade, Json contractId) {
  ++bought_;
  try {
    settlement_.opened(trade.contract);
    platform::failpoint("bought-recorded");
    followed_.follow(contractId);
    auto following =
        trade.client->subscribeContract(contractId, settlement_.handlerFor(trade.contract));
    co_await std::move(following);
  } catch (...) {
    if (!trade.alive.expired()) fail(trade, std::current_exception());
    co_return;
  }
  if (!trade.alive.expired()) end(std::nullopt);
}

broker::LateBuyHandler TradeExecutor::lateReplyHandler(const Trade& trade,
                                                       const std::shared_ptr<BuyInDoubt>& doubt) {
  // The client keeps the handler until a late reply comes: it must not hold the client.
  return [this, alive = trade.alive, weakClient = std::weak_ptr(trade.client),
          journal = trade.journal, clock = trade.clock, contract = trade.contract,
          doubt](const broker::BuyResult& late) mutable {
    if (doubt->confirmed) return;
    auto lateClient = weakClient.lock();
    if (lateClient && !alive.expired()) {
      // The open contracts may have named it first.
      if (!lostBuys_.claim(doubt, late.contractId)) return;
      followed_.follow(late.contractId);
      return settlement_.followLate(lateClient, std::move(contract), late);
    }
    if (doubt->resolvedBy) return;
    doubt->resolvedBy = late.contractId;
    contract.contractId = late.contractId;
    contract.buyPrice = late.buyPrice.value_or(contract.buyPrice);
    contract.boughtAt = clock->wallNow();
    journalWithoutDesk(journal, contract);
  };
}

// A buy that timed out or was cut short may have been carried out: it is looked for. A refused
// one bought nothing. One whose contract a listing found meanwhile did not fail, whatever its
// reply: that contract is already followed.
void TradeExecutor::buyFailed(const Trade& trade, const std::shared_ptr<BuyInDoubt>& doubt,
                              const std::exception_ptr& failure) {
  if (doubt->resolvedBy) return end(std::nullopt);
  const auto message = platform::messageOf(failure);
  if (message == "TIMEOUT" || message == "CLOSED") {
    lostBuys_.keepLooking(doubt);
  } else {
    lostBuys_.refused(doubt);
  }
  fail(trade, failure);
}

// A rejected token has its own words on the status line, which the desk wrote; terms the broker
// does not trade stop automatic trading, which would only meet the same refusal every period.
void TradeExecutor::fail(const Trade& trade, const std::exception_ptr& failure) {
  const auto kind = broker::kindOf(failure);
  if (kind == broker::BrokerErrorKind::TokenRejected || trade.client->tokenRejected()) {
    reports_.showStatus(std::string("Failed: ") + broker::kTokenRejected);
    return end(std::nullopt);
  }
  const auto message = platform::messageOf(failure);
  if (kind == broker::BrokerErrorKind::NotOffered &&
      trade.contract.origin == journal::Origin::Automatic) {
    halt_("HALTED: " + message);
    return end(std::nullopt);
  }
  end(message);
}

// The risk manager hears only of settled contracts, never of a failed step.
void TradeExecutor::end(const std::optional<std::string>& failure) {
  if (failure) reports_.showStatus("Trade failed: " + *failure);
  state_.tradeInFlight = false;
  reports_.changed();
  lostBuys_.reconcile();
}

}  // namespace nalvor::trading
