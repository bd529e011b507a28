#include "trading/lost_buys.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "broker/messages.h"
#include "platform/async.h"
#include "platform/log.h"
#include "trading/trade_record.h"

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
// The ended contracts are read back a page at a time, as far as the buys looked for need, up to
// this many pages (1 000 contracts), one every few seconds: the listings take at most half the
// broker's budget of 30 reads a minute.
constexpr std::int64_t kMostEndedPages = 20;
constexpr auto kPageSpacing = 4s;

// Whether the broker's entry is a contract of this type on this symbol, by its fields or else by
// its shortcode ("CALL_R_100_1.95_...").
bool names(const broker::OpenContract& contract, const std::string& type,
           const std::string& symbol) {
  if (!contract.contractType.empty() && !contract.symbol.empty()) {
    return contract.contractType == type && contract.symbol == symbol;
  }
  return contract.shortcode.starts_with(type + "_" + symbol + "_");
}

bool lost(const BuyInDoubt& buy, int connection) {
  return (buy.failed || buy.connection != connection) && !buy.resolvedBy;
}

}  // namespace

std::shared_ptr<BuyInDoubt> lostBuyFor(const broker::OpenContract& contract,
                                       const std::vector<std::shared_ptr<BuyInDoubt>>& buys,
                                       int connection, const std::string& appId) {
  if (!contract.appId.empty() && contract.appId != appId) return nullptr;
  const auto bought = platform::WallTime(std::chrono::seconds(contract.purchaseTime));
  std::shared_ptr<BuyInDoubt> match;
  for (const auto& buy : buys) {
    if (lost(*buy, connection) &&
        names(contract, buy->contract.contractType, buy->contract.symbol) &&
        std::fabs(buy->contract.stake - contract.buyPrice) < 0.005 &&
        bought >= buy->sentAt - kBrokerClockMargin && (!match || buy->sentAt > match->sentAt)) {
      match = buy;
    }
  }
  return match;
}

LostBuys::LostBuys(platform::Clock& clock, boost::asio::any_io_executor executor,
                   FollowedContracts& followed, JournalSide journal, Found onFound)
    : clock_(clock),
      executor_(std::move(executor)),
      followed_(followed),
      journal_(std::move(journal)),
      onFound_(std::move(onFound)) {}

LostBuys::~LostBuys() {
  // A reading waiting between pages ends: it finds this gone.
  if (nextPage_) nextPage_->resolve({});
}

void LostBuys::attach(std::shared_ptr<broker::BrokerClient> client) {
  client_ = std::move(client);
  ++connection_;
  if (!client_) return;
  client_->setReconnectedCallback([this, alive = std::weak_ptr<const bool>(alive_),
                                   weakClient = std::weak_ptr<broker::BrokerClient>(client_)] {
    if (alive.expired() || weakClient.lock() != client_) return;
    ++connection_;
    // A run that ended meanwhile may have left buys whose outcome nobody journalled.
    restore();
    reconcile();
  });
}

std::shared_ptr<BuyInDoubt> LostBuys::remember(journal::Contract contract) {
  auto buy = std::make_shared<BuyInDoubt>(BuyInDoubt{
      .contract = std::move(contract), .sentAt = clock_.wallNow(), .connection = connection_});
  if (buy->contract.intent) knownIntents_.insert(*buy->contract.intent);
  buysInDoubt_.push_back(buy);
  return buy;
}

void LostBuys::restore() {
  for (auto& intent : journal_.pendingIntents()) {
    if (!knownIntents_.insert(intent.id).second) continue;
    platform::logInfo("A " + intent.contract.contractType + " buy of " + intent.contract.symbol +
                      " whose outcome the journal does not know is looked for");
    buysInDoubt_.push_back(std::make_shared<BuyInDoubt>(BuyInDoubt{.contract = intent.contract,
                                                                   .sentAt = intent.sentAt,
                                                                   .connection = connection_,
                                                                   .failed = true,
                                                                   .restored = true}));
  }
}

void LostBuys::keepLooking(const std::shared_ptr<BuyInDoubt>& buy) { buy->failed = true; }

void LostBuys::forget(const std::shared_ptr<BuyInDoubt>& buy) { std::erase(buysInDoubt_, buy); }

void LostBuys::refused(const std::shared_ptr<BuyInDoubt>& buy) {
  forget(buy);
  journal_.notBought(buy->contract);
}

// A listing may have given the contract to another lost buy of the same kind; that one is looked
// for again, and the contract is not followed twice.
bool LostBuys::claim(const std::shared_ptr<BuyInDoubt>& buy, const Json& contractId) {
  buy->confirmed = true;
  buy->resolvedBy = contractId;
  forget(buy);
  auto found = foundFor_.find(contractId);
  if (found == foundFor_.end()) return !followed_.knows(contractId);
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

void LostBuys::reconcile() {
  const auto now = clock_.wallNow();
  followed_.forgetSettledUpTo(now - kMemory);
  std::erase_if(foundFor_,
                [&](const auto& entry) { return now - entry.second->sentAt >= kMemory; });
  std::erase_if(buysInDoubt_, [&](const std::shared_ptr<BuyInDoubt>& buy) {
    if (buy->restored || now - buy->sentAt < kDoubtLifetime) return false;
    // Without a listing since, nothing says it bought nothing: the next listing decides.
    if (!buy->listed) {
      buy->restored = true;
      return false;
    }
    platform::logWarning("A " + buy->contract.contractType + " buy of " + buy->contract.symbol +
                         " whose reply was lost was not found among the account's contracts; it "
                         "bought nothing");
    journal_.notBought(buy->contract);
    return true;
  });
  if (!client_ || !client_->isOpen() || buysInDoubt_.empty()) return;
  if (listingOn_ == connection_) return;
  // A buy still waiting on this connection may already be listed before its reply names it: the
  // list is read once that reply is in.
  for (const auto& buy : buysInDoubt_) {
    if (!buy->failed && buy->connection == connection_) return;
  }
  relisting_.cancel();
  listingOn_ = connection_;
  platform::spawn(executor_, readContracts(client_, alive_, connection_),
                  [this, alive = std::weak_ptr<const bool>(alive_),
                   connection = connection_](const std::exception_ptr& e) {
                    platform::logError("Reading the open contracts ended unexpectedly: " +
                                       platform::messageOf(e));
                    if (!alive.expired() && listingOn_ == connection) listingOn_.reset();
                  });
}

// This may be gone before the reading starts: it is touched only while `alive` holds.
boost::asio::awaitable<void> LostBuys::readContracts(std::shared_ptr<broker::BrokerClient> client,
                                                     std::weak_ptr<const bool> alive,
                                                     int connection) {
  // The buys this reading can tell bought nothing: those lost before it was asked for.
  std::vector<std::shared_ptr<BuyInDoubt>> checked;
  std::copy_if(buysInDoubt_.begin(), buysInDoubt_.end(), std::back_inserter(checked),
               [connection](const auto& buy) { return lost(*buy, connection); });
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
          if (alive.expired() || !lateClient || lateClient != client_) return;
          if (clock_.wallNow() - askedAt >= kDoubtLifetime) return;
          adopt(lateClient, late);
        });
    open = co_await std::move(listing);
  } catch (...) {
    failure = platform::messageOf(std::current_exception());
  }
  if (alive.expired()) co_return;
  if (listingOn_ == connection) listingOn_.reset();
  if (!failure.empty()) {
    platform::logWarning("The open contracts could not be read to find a lost buy: " + failure);
    relistSoon();
    co_return;
  }
  if (client != client_) co_return;
  adopt(client, open);
  // A contract that ended before it could be listed, during a long reconnection say, is among
  // the account's ended contracts.
  const bool stillLooking =
      std::any_of(buysInDoubt_.begin(), buysInDoubt_.end(),
                  [this](const auto& buy) { return lost(*buy, connection_); });
  if (!stillLooking) co_return;
  // How far back the ended contracts were read: the whole table, or back to a time before which
  // no contract is left unread.
  bool wholeTable = false;
  std::optional<platform::WallTime> readBackTo;
  auto covered = [&](const BuyInDoubt& buy) {
    return wholeTable || (readBackTo && *readBackTo < buy.sentAt - kBrokerClockMargin);
  };
  auto unexplainedFurtherBack = [&] {
    return std::any_of(checked.begin(), checked.end(), [&](const auto& buy) {
      return std::find(buysInDoubt_.begin(), buysInDoubt_.end(), buy) != buysInDoubt_.end() &&
             !covered(*buy);
    });
  };
  for (std::int64_t page = 0; page < kMostEndedPages; ++page) {
    if (page > 0) {
      if (!unexplainedFurtherBack()) break;
      listingOn_ = connection;
      co_await pauseBeforeNextPage();
      // A reading on a newer connection takes over.
      if (alive.expired() || connection_ != connection) co_return;
    }
    listingOn_ = connection;
    broker::EndedContracts ended;
    try {
      auto table = client->profitTable(page * broker::kProfitTablePage);
      ended = co_await std::move(table);
    } catch (...) {
      failure = platform::messageOf(std::current_exception());
    }
    if (alive.expired()) co_return;
    if (listingOn_ == connection) listingOn_.reset();
    if (!failure.empty()) {
      platform::logWarning("The ended contracts could not be read to find a lost buy: " + failure);
      relistSoon();
      co_return;
    }
    if (client != client_) co_return;
    adopt(client, ended.contracts);
    wholeTable = ended.tableEnd;
    if (ended.earliest) {
      const auto earliest = platform::WallTime(std::chrono::seconds(*ended.earliest));
      readBackTo = std::min(readBackTo.value_or(earliest), earliest);
    }
  }
  closeUnexplained(checked, covered);
}

// Waits before the next page of the ended contracts. A reading this one overtakes (one on a
// connection that has since gone) goes on at once, to find itself overtaken.
boost::asio::awaitable<void> LostBuys::pauseBeforeNextPage() {
  if (nextPage_) nextPage_->resolve({});
  auto woken = nextPage_.emplace();
  pageSpacing_.start(kPageSpacing, [woken]() mutable { woken.resolve({}); });
  co_await woken.wait();
}

// A contract that ends before it is listed can no longer be found: a buy still in its window is
// read for again soon, on whatever connection is open then. A restored buy waits for the next
// trade, reconnection or start, so that a broker refusing the listings is not asked without end.
void LostBuys::relistSoon() {
  const bool inWindow = std::any_of(buysInDoubt_.begin(), buysInDoubt_.end(), [](const auto& buy) {
    return !buy->restored && !buy->resolvedBy;
  });
  if (inWindow) relisting_.start(kRelistingDelay, [this] { reconcile(); });
}

// Both listings were read and neither named these buys' contracts; those the ended contracts were
// read back far enough for bought nothing.
void LostBuys::closeUnexplained(const std::vector<std::shared_ptr<BuyInDoubt>>& checked,
                                const std::function<bool(const BuyInDoubt&)>& covered) {
  for (const auto& buy : checked) {
    // Found meanwhile, by a listing or its own reply.
    if (std::find(buysInDoubt_.begin(), buysInDoubt_.end(), buy) == buysInDoubt_.end()) continue;
    if (!covered(*buy)) {
      if (buy->restored && buy->contract.intent) leaveUnconfirmed(buy);
      continue;
    }
    buy->listed = true;
    if (!buy->restored) continue;
    platform::logWarning("A " + buy->contract.contractType + " buy of " + buy->contract.symbol +
                         " whose outcome the journal did not know is not among the account's "
                         "contracts; it bought nothing");
    forget(buy);
    journal_.notBought(buy->contract);
  }
}

// Its contract may be among the ended ones not read. Its intent stays pending, and it is not
// looked for again (nor the listings read for it after each trade) until the next start or
// reconnection restores it.
void LostBuys::leaveUnconfirmed(const std::shared_ptr<BuyInDoubt>& buy) {
  const auto intent = *buy->contract.intent;
  if (unconfirmed_.insert(intent).second) {
    platform::logWarning("A " + buy->contract.contractType + " buy of " + buy->contract.symbol +
                         " whose outcome the journal does not know could not be confirmed: more "
                         "of the account's contracts ended since than are read back; it is looked "
                         "for again at the next start or reconnection");
  }
  forget(buy);
  knownIntents_.erase(intent);
}

void LostBuys::adopt(const std::shared_ptr<broker::BrokerClient>& client,
                     const std::vector<broker::OpenContract>& listed) {
  for (const auto& contract : listed) {
    if (followed_.knows(contract.contractId)) continue;
    auto buy = lostBuyFor(contract, buysInDoubt_, connection_, client->appId());
    if (!buy || journal_.holds(contract.contractId)) continue;
    forget(buy);
    buy->resolvedBy = contract.contractId;
    foundFor_[contract.contractId] = buy;
    followed_.follow(contract.contractId);
    platform::logWarning("Contract " + contractIdText(contract.contractId) +
                         " was found among the account's contracts after its buy reply was lost");
    onFound_(client, buy->contract, broker::BuyResult{contract.contractId, contract.buyPrice});
  }
}

}  // namespace nalvor::trading
