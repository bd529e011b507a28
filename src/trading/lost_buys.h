#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "broker/broker_client.h"
#include "journal/journal.h"
#include "platform/clock.h"
#include "trading/followed_contracts.h"

namespace nalvor::trading {

// A buy sent and not yet answered. `connection` counts the client's reconnections at the send: a
// reply never comes on a later connection.
struct BuyInDoubt {
  journal::Contract contract;
  platform::WallTime sentAt;
  int connection = 0;
  bool failed = false;  // timed out, or cut short by the client's close
  std::optional<Json> resolvedBy;
  bool confirmed = false;  // its own reply named the contract, late or not
  // The open and the ended contracts were both read since it was lost, and neither named it.
  bool listed = false;
  // Restored from the journal at a start or reconnection, or kept past its window for want of a
  // listing: it is looked for until both listings have been read, then it bought nothing.
  bool restored = false;
};

// The lost buy a listed contract is, if any: one of its type and symbol at its stake, sent no
// later than the broker says it bought the contract (give or take the broker's clock), and of
// several the last one sent: the broker carries out buys in the order they come. A contract the
// broker says was bought through another application than `appId` is none of ours. A buy still
// waiting for its reply on connection `connection` is not lost yet, and a found one is not lost.
std::shared_ptr<BuyInDoubt> lostBuyFor(const broker::OpenContract& contract,
                                       const std::vector<std::shared_ptr<BuyInDoubt>>& buys,
                                       int connection, const std::string& appId);

// The search for contracts whose buy reply was lost: a buy that timed out or whose connection
// went may have been carried out. Such a buy is kept for a while, and the account's open contracts
// are read after a reconnection and after each trade; an open contract nobody follows that matches
// the buy is handed to `onFound` as if its reply had come. A contract that no lost buy explains is
// left alone: another application may trade on the account. So is one the journal holds: a run had
// its buy reply and journalled it (this one, or another copy of the program running on the same
// journal, which follows and counts it), so it is no buy of this run whose reply was lost.
//
// Every buy is written ahead to the journal as an intent. The intents left pending by a run that
// ended (killed before its buy reply was journalled, say) and this run's own are restored at each
// start and reconnection and looked for the same way. A buy that no listing explained bought
// nothing, and its intent is closed so: a lost buy once its window is over, a restored one once
// both listings have been read, the ended contracts back past its send. Those are read a page at
// a time, up to a bound: a buy sent before the bound reached stays pending until the next start or
// reconnection.
class LostBuys {
 public:
  using Found = std::function<void(const std::shared_ptr<broker::BrokerClient>& client,
                                   journal::Contract contract, const broker::BuyResult& bought)>;
  // What the search reads from the journal and writes to it.
  struct JournalSide {
    std::function<bool(const Json& contractId)> holds;
    // The buys of unknown outcome this run is to look for.
    std::function<std::vector<journal::BuyIntent>()> pendingIntents;
    // The buy of this contract bought nothing.
    std::function<void(const journal::Contract& sent)> notBought;
  };

  LostBuys(platform::Clock& clock, boost::asio::any_io_executor executor,
           FollowedContracts& followed, JournalSide journal, Found onFound);
  ~LostBuys();
  LostBuys(const LostBuys&) = delete;
  LostBuys& operator=(const LostBuys&) = delete;

  // The client trading goes on with, from its first connection; its reconnections are counted.
  void attach(std::shared_ptr<broker::BrokerClient> client);

  // A buy about to be sent: in doubt until its reply or a listing names its contract.
  std::shared_ptr<BuyInDoubt> remember(journal::Contract contract);
  // The buy's reply was lost (timed out, or its connection went): it is looked for.
  void keepLooking(const std::shared_ptr<BuyInDoubt>& buy);
  // The buy was refused: it bought nothing.
  void refused(const std::shared_ptr<BuyInDoubt>& buy);
  // Takes up the journal's pending intents this search has not seen yet, to be looked for.
  void restore();
  // A buy's own reply, on time or late, names its contract. True when the contract is new to the
  // desk and is the caller's to follow.
  bool claim(const std::shared_ptr<BuyInDoubt>& buy, const Json& contractId);
  // Gives up on old buys, and reads the account's contracts while one is looked for.
  void reconcile();

 private:
  boost::asio::awaitable<void> readContracts(std::shared_ptr<broker::BrokerClient> client,
                                             std::weak_ptr<const bool> alive, int connection);
  boost::asio::awaitable<void> pauseBeforeNextPage();
  void adopt(const std::shared_ptr<broker::BrokerClient>& client,
             const std::vector<broker::OpenContract>& listed);
  void forget(const std::shared_ptr<BuyInDoubt>& buy);
  void closeUnexplained(const std::vector<std::shared_ptr<BuyInDoubt>>& checked,
                        const std::function<bool(const BuyInDoubt&)>& covered);
  void leaveUnconfirmed(const std::shared_ptr<BuyInDoubt>& buy);
  void relistSoon();

  platform::Clock& clock_;
  boost::asio::any_io_executor executor_;
  FollowedContracts& followed_;
  JournalSide journal_;
  Found onFound_;
  std::shared_ptr<broker::BrokerClient> client_;
  std::vector<std::shared_ptr<BuyInDoubt>> buysInDoubt_;
  // Contracts a listing gave to lost buys, by the buy: a buy's own reply may yet name another.
  std::map<Json, std::shared_ptr<BuyInDoubt>> foundFor_;
  // The intents of every buy this search was given: a pending one it knows is not restored twice.
  std::set<std::int64_t> knownIntents_;
  int connection_ = 0;
  // The connection a listing of the open contracts is being read on: a listing asked for on a
  // connection that has since gone is never answered, and the new one reads again at once.
  std::optional<int> listingOn_;
  // Reads the listing again after a failed read while a buy is still looked for.
  platform::Timer relisting_{clock_};
  // Spaces the pages of the ended contracts; the reading waits on `nextPage_`.
  platform::Timer pageSpacing_{clock_};
  std::optional<platform::Promise<platform::Done>> nextPage_;
  // The intents the ended contracts could not be read back far enough for: said once.
  std::set<std::int64_t> unconfirmed_;
  // The client keeps its callbacks for life, and a listing may come after this is gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace nalvor::trading
