// The desk's search for contracts whose buy reply was lost: a buy that timed out or whose
// connection went is matched against the account's open contracts, which the broker advises in
// place of buying again.
#include <algorithm>
#include <cmath>

#include "platform/async.h"
#include "platform/log.h"
#include "trading/trading_desk.h"

namespace nalvor::trading {

namespace {

using namespace std::chrono_literals;

// The broker's clock may run a little apart from ours.
constexpr auto kBrokerClockMargin = 60s;
// Far longer than a five-tick contract with its request limit and a reconnection: a lost buy not
// found among the open contracts by then either was never carried out or has ended unseen.
constexpr auto kDoubtLifetime = 3min;
// How long the desk remembers which contracts it settled and which a listing gave to a lost buy:
// a late reply naming one of them must not have it followed a second time.
constexpr auto kMemory = 10min;
// After a failed read of the open contracts; the broker allows 30 reads a minute.
constexpr auto kRelistingDelay = 3s;

// Whether the broker's entry is a contract of this type on this symbol, by its fields or else by
// its shortcode ("CALL_R_100_1.95_...").
bool names(const broker::OpenContract& contract, const std::string& type,
           const std::string& symbol) {
  if (!contract.contractType.empty() && !contract.symbol.empty()) {
    return contract.contractType == type && contract.symbol == symbol;
  }
  return contract.shortcode.starts_with(type + "_" + symbol + "_");
}

}  // namespace

void TradingDesk::forgetBuy(const std::shared_ptr<BuyInDoubt>& buy) {
  std::erase(buysInDoubt_, buy);
}

// A buy's own reply, on time or late, names its contract: the buy is no longer in doubt. A
// listing may have given that contract to another lost buy of the same kind; that one is looked
// for again, and the contract is not followed twice. True when the contract is new to the desk.
bool TradingDesk::claim(const std::shared_ptr<BuyInDoubt>& buy, const Json& contractId) {
  buy->confirmed = true;
  buy->resolvedBy = contractId;
  forgetBuy(buy);
  auto found = foundFor_.find(contractId);
  if (found == foundFor_.end()) {
    return !followed_.contains(contractId) && !settledLately_.contains(contractId);
  }
  auto other = found->second;
  foundFor_.erase(found);
  if (other != buy && !other->confirmed) {
    platform::logWarning("Contract " + contractIdText(contractId) +
                         " was taken for another lost buy; that buy is looked for again");
    other->resolvedBy.reset();
    other->failed = true;
    buysInDoubt_.push_back(other);
  }
  return false;
}

void TradingDesk::reconcile() {
  const auto now = clock_.wallNow();
  std::erase_if(settledLately_, [&](const auto& entry) { return now - entry.second >= kMemory; });
  std::erase_if(foundFor_,
                [&](const auto& entry) { return now - entry.second->sentAt >= kMemory; });
  std::erase_if(buysInDoubt_, [&](const std::shared_ptr<BuyInDoubt>& buy) {
    if (now - buy->sentAt < kDoubtLifetime) return false;
    platform::logWarning("A " + buy->contract.contractType + " buy of " + buy->contract.symbol +
                         " whose reply was lost was not found among the open contracts; it is "
                         "no longer looked for");
    return true;
  });
  auto client = state_.client;
  if (!client || !client->isOpen() || buysInDoubt_.empty()) return;
  if (listingOn_ == connection_) return;
  // A buy still waiting on this connection may already be listed before its reply names it: the
  // list is read once that reply is in.
  for (const auto& buy : buysInDoubt_) {
    if (!buy->failed && buy->connection == connection_) return;
  }
  relisting_.cancel();
  listingOn_ = connection_;
  platform::spawn(executor_, readOpenContracts(client, alive_, connection_),
                  [this, alive = std::weak_ptr<const bool>(alive_),
                   connection = connection_](const std::exception_ptr& e) {
                    platform::logError("Reading the open contracts ended unexpectedly: " +
                                       platform::messageOf(e));
                    if (!alive.expired() && listingOn_ == connection) listingOn_.reset();
                  });
}

// The desk may be gone before the reading starts: it is touched only while `alive` holds.
boost::asio::awaitable<void> TradingDesk::readOpenContracts(
    std::shared_ptr<broker::BrokerClient> client, std::weak_ptr<const bool> alive, int connection) {
  std::vector<broker::OpenContract> open;
  std::string failure;
  try {
    // A listing that comes after the time limit is still worth reading: a contract it names may
    // have ended since, and its update then says how. One older than a buy is looked for could
    // name a contract settled so long ago that the desk no longer remembers it.
    auto listing = client->portfolio(
        [this, alive, weakClient = std::weak_ptr<broker::BrokerClient>(client),
         askedAt = clock_.wallNow()](const std::vector<broker::OpenContract>& late) {
          auto lateClient = weakClient.lock();
          if (alive.expired() || !lateClient || lateClient != state_.client) return;
          if (clock_.wallNow() - askedAt >= kDoubtLifetime) return;
          adoptOpenContracts(lateClient, late);
        });
    open = co_await std::move(listing);
  } catch (...) {
    failure = platform::messageOf(std::current_exception());
  }
  if (alive.expired()) co_return;
  if (listingOn_ == connection) listingOn_.reset();
  if (!failure.empty()) {
    platform::logWarning("The open contracts could not be read to find a lost buy: " + failure);
    // A contract that ends before it is listed can no longer be found: read again soon, on
    // whatever connection is open then.
    relisting_.start(kRelistingDelay, [this] { reconcile(); });
    co_return;
  }
  if (client != state_.client) co_return;
  adoptOpenContracts(client, open);
  // A contract that ended before it could be listed, during a long reconnection say, is among
  // the account's ended contracts.
  const bool stillLooking =
      std::any_of(buysInDoubt_.begin(), buysInDoubt_.end(), [this](const auto& buy) {
        return (buy->failed || buy->connection != connection_) && !buy->resolvedBy;
      });
  if (!stillLooking) co_return;
  listingOn_ = connection;
  std::vector<broker::OpenContract> ended;
  try {
    auto table = client->profitTable();
    ended = co_await std::move(table);
  } catch (...) {
    failure = platform::messageOf(std::current_exception());
  }
  if (alive.expired()) co_return;
  if (listingOn_ == connection) listingOn_.reset();
  if (!failure.empty()) {
    platform::logWarning("The ended contracts could not be read to find a lost buy: " + failure);
    relisting_.start(kRelistingDelay, [this] { reconcile(); });
    co_return;
  }
  if (client == state_.client) adoptOpenContracts(client, ended);
}

void TradingDesk::adoptOpenContracts(const std::shared_ptr<broker::BrokerClient>& client,
                                     const std::vector<broker::OpenContract>& open) {
  for (const auto& contract : open) {
    if (followed_.contains(contract.contractId) || settledLately_.contains(contract.contractId))
      continue;
    const auto bought = platform::WallTime(std::chrono::seconds(contract.purchaseTime));
    // Of the lost buys it could be, the last one sent before it: the broker carries out buys in
    // the order they come.
    auto match = buysInDoubt_.end();
    for (auto it = buysInDoubt_.begin(); it != buysInDoubt_.end(); ++it) {
      const auto& buy = **it;
      if ((buy.failed || buy.connection != connection_) && !buy.resolvedBy &&
          names(contract, buy.contract.contractType, buy.contract.symbol) &&
          std::fabs(buy.contract.stake - contract.buyPrice) < 0.005 &&
          bought >= buy.sentAt - kBrokerClockMargin &&
          (match == buysInDoubt_.end() || buy.sentAt > (*match)->sentAt)) {
        match = it;
      }
    }
    if (match == buysInDoubt_.end()) continue;
    auto buy = *match;
    buysInDoubt_.erase(match);
    buy->resolvedBy = contract.contractId;
    foundFor_[contract.contractId] = buy;
    followed_.insert(contract.contractId);
    platform::logWarning("Contract " + contractIdText(contract.contractId) +
                         " was found among the account's contracts after its buy reply was lost");
    adoptLateContract(client, OpenTrade{buy->contract},
                      broker::BuyResult{contract.contractId, contract.buyPrice});
  }
}

}  // namespace nalvor::trading
