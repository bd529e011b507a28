#include "trading/settlement.h"

#include <limits>

#include "platform/async.h"
#include "platform/log.h"
#include "trading/time_of_day.h"

namespace nalvor::trading {

namespace {

// The broker's own words for a refused request.
std::optional<std::string> brokerError(const Json& reply) {
  auto error = reply.find("error");
  if (error == reply.end() || error->is_null()) return std::nullopt;
  if (error->is_object()) return error->value("code", "") + ": " + error->value("message", "");
  return error->dump();
}

}  // namespace

Settlement::Settlement(platform::Clock& clock, boost::asio::any_io_executor executor,
                       FollowedContracts& followed, DeskJournal& journal,
                       RecentTrades& recentTrades, RiskManager& risk, DeskReports reports,
                       std::function<void()> onHalt, CountingHooks hooks)
    : clock_(clock),
      executor_(std::move(executor)),
      followed_(followed),
      journal_(journal),
      recentTrades_(recentTrades),
      risk_(risk),
      reports_(std::move(reports)),
      onHalt_(std::move(onHalt)),
      hooks_(std::move(hooks)) {}

void Settlement::opened(const journal::Contract& contract) {
  auto failure = journal_.recordBought(contract);
  reports_.showStatus(failure ? *failure
                              : "Contract " + contractIdText(contract.contractId) + " opened.");
  reports_.changed();
}

broker::ContractUpdateHandler Settlement::handlerFor(journal::Contract contract) {
  auto trade = std::make_shared<OpenTrade>(OpenTrade{std::move(contract)});
  return [this, alive = std::weak_ptr<const bool>(alive_),
          trade](const broker::ContractUpdate& update) {
    if (!alive.expired()) settle(*trade, update);
  };
}

void Settlement::follow(std::shared_ptr<broker::BrokerClient> client, journal::Contract contract,
                        bool recovered) {
  auto id = contract.contractId;
  auto run = [](std::shared_ptr<broker::BrokerClient> client, Json id,
                broker::ContractUpdateHandler handler,
                bool recovered) -> boost::asio::awaitable<void> {
    auto subscribing = client->subscribeContract(id, std::move(handler));
    Json reply = co_await std::move(subscribing);
    auto refused = brokerError(reply);
    if (!refused) co_return;
    if (recovered) {
      platform::logWarning("Contract " + contractIdText(id) +
                           " of the journal was not found at the broker (" + *refused +
                           "); it stays open in the journal and is not counted");
    } else {
      platform::logError("Contract " + contractIdText(id) + " cannot be followed: " + *refused);
    }
  };
  auto handler = handlerFor(std::move(contract));
  auto task = run(std::move(client), id, std::move(handler), recovered);
  platform::spawn(executor_, std::move(task), [id](const std::exception_ptr& failure) {
    platform::logWarning("Contract " + contractIdText(id) +
                         " could not be followed: " + platform::messageOf(failure));
  });
}

void Settlement::followLate(const std::shared_ptr<broker::BrokerClient>& client,
                            journal::Contract contract, const broker::BuyResult& bought) {
  contract.contractId = bought.contractId;
  if (bought.buyPrice) contract.buyPrice = *bought.buyPrice;
  contract.boughtAt = clock_.wallNow();
  platform::logWarning("The broker confirmed contract " + contractIdText(bought.contractId) +
                       " after its buy had timed out; it is followed to its result");
  opened(contract);
  follow(client, std::move(contract), /*recovered=*/false);
}

void Settlement::settle(OpenTrade& trade, const broker::ContractUpdate& update) {
  // Only a result settles a contract; an update of one still running says nothing of it.
  const auto& result = update.status;
  if (result != "won" && result != "lost") return;
  // A second report of the end would list the trade twice and count its loss twice.
  if (trade.settled) return;
  trade.settled = true;
  followed_.settled(trade.contract.contractId, clock_.wallNow());

  const Json& id = update.contractId;
  std::optional<double> profit = update.profit;
  if (!profit) {
    platform::logWarning("Contract " + contractIdText(id) + " settled without a readable profit");
  }
  // The journal is written first: a contract it already holds as settled (settled by an earlier
  // run) must not be counted again.
  std::optional<double> payout;
  if (profit) payout = trade.contract.buyPrice + *profit;
  auto journalled =
      journal_.recordSettled(trade.contract, {result, profit, payout, clock_.wallNow()});
  if (journalled.failure) reports_.showStatus(*journalled.failure);
  if (!journalled.counts) return;

  // Listed before the risk manager hears of it, so the contract that halts trading is shown.
  recentTrades_.add(TradeRecord{
      .id = id,
      .type = trade.contract.contractType,
      .digit = trade.contract.digit,
      .stake = trade.contract.stake,
      .profit = profit.value_or(std::numeric_limits<double>::quiet_NaN()),
      .status = result,
      .time = localTimeOfDay(clock_.wallNow()),
  });

  if (hooks_.beforeCounting) hooks_.beforeCounting();
  // The amount lost is the stake the trade was placed with, never the reported profit. A stake
  // plan may halt after a win too (its next stake above Max Stake).
  bool won = result == "won";
  try {
    if (won) {
      risk_.onWin(profit);
    } else {
      risk_.onLoss(trade.contract.stake);
    }
  } catch (const RiskHalt& halt) {
    reports_.showStatus(std::string("HALTED: ") + halt.what());
    onHalt_();
  }
  if (hooks_.counted) {
    // A loss without a readable profit lost its stake; a win without one counts as nothing won.
    double made = profit.value_or(won ? 0 : -trade.contract.stake);
    hooks_.counted({.won = won, .stake = trade.contract.stake, .profit = made, .at = clock_.now()});
  }
  reports_.changed();
}

}  // namespace nalvor::trading
