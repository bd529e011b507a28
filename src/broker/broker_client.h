#pragma once
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "broker/listed_contracts.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/websocket.h"

namespace nalvor::broker {

using nalvor::Json;
struct Frame;
using StatusCallback = std::function<void(const std::string&)>;
// The followed symbol's latest quotes, the oldest first; valid for the call only.
using TickCallback = std::function<void(std::span<const double> history)>;
using BalanceCallback = std::function<void(double balance, const std::string& currency)>;

// One update of a contract followed (`proposal_open_contract`), as far as the client reads it.
struct ContractUpdate {
  Json contractId;               // as the broker wrote it
  std::string status;            // "open", "won", "lost", "sold"...; empty when not a text
  std::optional<double> profit;  // a number or a numeric text; none when unreadable or missing
  // The contract was sold, by the trader or by the broker at expiry: its last update. An update at
  // expiry may carry "won" or "lost" before the sale, so the status alone does not end it.
  bool sold = false;
};
using ContractUpdateHandler = std::function<void(const ContractUpdate& update)>;

// One tick of the followed symbol, as the broker streamed it.
struct FollowedTick {
  std::string symbol;
  double quote = 0;
  std::optional<std::int64_t> epoch;  // seconds
  std::optional<int> pipSize;         // the quote's count of decimals, when the tick gives it
  // The first since the symbol was followed or the socket renewed: ticks before it may have been
  // missed.
  bool first = false;
};
using FollowedTickCallback = std::function<void(const FollowedTick&)>;

// What a client needs from the world: the core's clock, the host's HTTP facility, the WebSocket
// client, and the base address of the broker's trading REST API ("https://api.derivws.com").
struct BrokerServices {
  platform::Clock& clock;
  platform::HttpClient& http;
  platform::WebSocketFactory& sockets;
  std::string restBase;
  // Spreads reconnection attempts: a number in [0, 1) drawn for each reconnection delay, which it
  // shortens by up to a quarter. Empty: drawn at random.
  std::function<double()> jitter;
};

struct ProposalParams {
  std::string symbol;
  std::string contractType;
  double stake = 0;
  int duration = 0;
  std::string durationUnit;
  std::optional<std::string> barrier;
};

struct Proposal {
  Json id;
  double askPrice = 0;
  std::optional<double> payout;  // what a win credits, when the reply gives a readable one
};

struct BuyResult {
  Json contractId;
  std::optional<double> buyPrice;  // what the broker charged, when its reply says
};

// The latest ticks of a symbol as the broker keeps them, the oldest first.
struct TickHistory {
  std::vector<double> prices;
  std::vector<std::int64_t> times;  // seconds, one per price
  std::optional<int> pipSize;       // the count of decimals, when the reply gives it
};

// A symbol the broker lists (`active_symbols`): its code, its name, where the broker files it
// (codes and display names), its minimum move and whether it can be traded now. A member the
// reply leaves out is empty (texts) or none; a market not said to be closed counts as open.
struct ActiveSymbol {
  std::string symbol;
  std::string name;
  std::string symbolType;
  std::string market;
  std::string marketName;
  std::string submarket;
  std::string submarketName;
  std::string subgroup;
  std::string subgroupName;
  std::optional<double> pipSize;  // the minimum move (0.001), not a count of decimals
  bool exchangeOpen = true;
  bool tradingSuspended = false;
};

// A contract the broker offers on one symbol (`contracts_for`): its type and category, how it
// expires, and its bounds when they are given in ticks ("1t" .. "10t").
struct OfferedContract {
  std::string contractType;
  std::string category;
  std::string expiryType;
  std::optional<int> minTicks;
  std::optional<int> maxTicks;
};

// Takes the reply to a buy that came after the buy had failed with "TIMEOUT": the broker carried
// it out all the same, and the contract is the caller's to follow.
using LateBuyHandler = std::function<void(const BuyResult& bought)>;
// Takes the open contracts listed by a portfolio reply that came after the request had failed
// with "TIMEOUT".
using LatePortfolioHandler = std::function<void(const std::vector<OpenContract>& open)>;

// The system's one link to the broker: account lookup, one-time address, the WebSocket with
// heartbeat and reconnection, request numbering, the streams and the contract operations.
// Lives on the core's event loop; callbacks are called there.
//
// An open socket counts as alive only while frames come: a heartbeat that nothing follows within
// five seconds, subscribed ticks that stop for fifteen, or a wall clock that jumped away from the
// monotonic one (a suspend) make the client drop the socket and reconnect; a silent broker is
// so replaced within about forty seconds plus the connect steps.
//
// A reconnected socket renews what was subscribed: the balance, the ticks of the most recent
// symbol, and every contract that has not had its final update. The tick history holds the most
// recent symbol's quotes only, and a tick stream no longer shown is stopped at the broker.
// Reconnection retries with a capped exponential backoff for as long as the client is not closed.
//
// Operations fail with nalvor::Error: the codes and texts of the broker's conventions, and
// "CLOSED" for an operation that `close` cut short (a request already written may still have been
// carried out by the broker, as after "TIMEOUT"). A refusal by the broker is a BrokerError, which
// says what the refusal means.
//
// The broker's rate limits hold back the next request of the refused family (and a reconnection,
// after a REST 429, for as long as its Retry-After asks); a rejected token ends the client.
class BrokerClient : public std::enable_shared_from_this<BrokerClient> {
 public:
  static std::shared_ptr<BrokerClient> create(BrokerServices services, std::string token,
                                              std::string appId);
  ~BrokerClient();

  boost::asio::awaitable<void> connect(std::string accountType, StatusCallback onStatusChange);
  void startHeartbeat();
  void stopHeartbeat();
  boost::asio::awaitable<Json> send(Json request);
  // Reads and dispatches one frame of the broker's, as the socket delivers it.
  void handleFrame(std::string_view text);
  boost::asio::awaitable<void> subscribeTicks(std::string symbol, TickCallback onTick);
  boost::asio::awaitable<void> subscribeBalance(BalanceCallback onBalance);
  // Called with each tick the tick callback is called for, after it.
  void setFollowedTickCallback(FollowedTickCallback onTick);
  // The latest `count` ticks of `symbol`, once (the stream comes from subscribeTicks); fails with
  // the broker's error message.
  boost::asio::awaitable<TickHistory> fetchTickHistory(std::string symbol, int count);

  boost::asio::awaitable<Proposal> getProposal(ProposalParams params);
  // A reply that arrives after the buy timed out and names a contract goes to `onLateReply`; one
  // that names none is logged.
  boost::asio::awaitable<BuyResult> buy(Json proposalId, double price,
                                        LateBuyHandler onLateReply = {});
  // Resolves with the broker's refusal of the subscription, `{"error": ...}` as the reply gave it
  // (a contract the broker does not know), or with an empty object; the update the reply carries
  // goes to the handler.
  boost::asio::awaitable<Json> subscribeContract(Json contractId, ContractUpdateHandler handler);
  // The account's open contracts at this moment; fails with the broker's error message. A listing
  // that arrives after the request timed out goes to `onLateReply`: it still names the contracts
  // that were open when the broker read them.
  boost::asio::awaitable<std::vector<OpenContract>> portfolio(
      LatePortfolioHandler onLateReply = {});
  // A page of the account's ended contracts (the profit table), the latest first, from the
  // `offset`-th; fails with the broker's message.
  boost::asio::awaitable<EndedContracts> profitTable(std::int64_t offset);
  // The symbols the broker lists, in its order; fails with the broker's message, or when the
  // reply cannot be read.
  boost::asio::awaitable<std::vector<ActiveSymbol>> activeSymbols();
  // The contracts the broker offers on `symbol`; fails likewise.
  boost::asio::awaitable<std::vector<OfferedContract>> contractsFor(std::string symbol);
  // Called each time a socket opens again after a drop, once the subscriptions are renewed: a
  // reply lost with the old socket never comes on the new one.
  void setReconnectedCallback(std::function<void()> onReconnected);
  // Another callback called at the same moments, after that one; for as long as the client lives.
  void addReconnectedCallback(std::function<void()> onReconnected);
  // Called once when the broker rejects the token: a REST 401 or 403, or an "InvalidToken" reply.
  // The client then stops: its socket is closed, the connection is not renewed and nothing more
  // is sent with that token; requests already written fail at their own time limits.
  void setTokenRejectedCallback(std::function<void()> onTokenRejected);
  bool tokenRejected() const;
  // How long a request of `call` ("buy", "proposal"...) must still wait out a rate limit the
  // broker set for its family; none when it may go. Until then such a request fails at once with
  // "RATE_LIMITED" and is not sent.
  std::optional<platform::Millis> rateLimitWait(std::string_view call) const;

  // Cancels the client's timers, closes its socket and ends its reconnection cycle; after this
  // the client reports nothing more, and operations still waiting fail with "CLOSED".
  void close();

  // A copy of the followed symbol's latest quotes, the oldest first.
  std::vector<double> tickHistory() const;
  bool isOpen() const;
  // The account the last successful connect picked; empty before.
  const std::string& accountId() const;
  const std::string& accountType() const;
  // The application ID the client connects with.
  const std::string& appId() const;

 private:
  struct State;
  struct SocketLink;
  BrokerClient(BrokerServices services, std::string token, std::string appId);

  boost::asio::awaitable<void> runConnect(bool& socketCreated);
  std::shared_ptr<SocketLink> openSocket(const std::string& url);
  void onSocketOpen(SocketLink& link);
  void abandonOpening(SocketLink& link);
  void onSocketFailure(SocketLink& link);
  void onSocketClose(SocketLink& link);
  void onSocketMessage(std::string_view text);
  // A tick of the symbol the client subscribes.
  void watchConnection();
  // Drops a socket the watch no longer trusts and reconnects.
  void renewConnection(const std::string& reason);
  void scheduleReconnect();
  boost::asio::awaitable<void> reconnect();
  void renewSubscriptions();
  boost::asio::awaitable<void> watchRenewal(platform::Promise<Json> reply);
  // Asks the broker to stop a tick stream no longer shown; a refusal is only logged.
  void stopTickStream(const std::string& streamId);
  boost::asio::awaitable<void> watchForget(std::string streamId, platform::Promise<Json> reply);
  platform::Promise<Json> issue(Json request);
  // Takes the reply to a request: its typed reading, which it may move from, and, for a refusal
  // or a request that takes its reply whole, its document (else null).
  using ReplyTaker = std::function<void(Frame& frame, Json* document)>;
  using ReplyFailure = std::function<void(std::exception_ptr failure)>;
  // Takes a reply that came after its request had timed out, as a ReplyTaker does; with its
  // document for a refusal, or always when it `wantsDocument`.
  struct LateReplyHandler {
    ReplyTaker take;
    bool wantsDocument = true;
  };
  void issueWith(Json request, bool wantsDocument, ReplyTaker take, ReplyFailure fail,
                 LateReplyHandler onLateReply);
  void issueWith(Json request, bool wantsDocument, ReplyTaker take, ReplyFailure fail);
  // Reads a frame as a document; false, logged, for one that cannot be.
  bool readDocument(std::string_view text, Json& message) const;
  void expire(std::int64_t reqId);
  void dispatch(const Frame& frame);
  void report(const std::string& status);
  // Reads what a reply's error means for the client as a whole (a rejected token, a rate limit).
  void takeRefusal(std::string_view code, const std::string& family);
  void rejectToken();
  // Fails the connect for a REST answer outside 200 to 299.
  [[noreturn]] void refuseConnect(const platform::HttpResponse& answer, const char* code);
  // The client's token and the given one-time address hidden; the log hides other credentials
  // itself, so texts bound for it need only this.
  std::string withoutOwnSecrets(std::string_view text, std::string_view address = {}) const;
  // For texts that leave the client (errors): every credential hidden.
  std::string redact(std::string_view text, std::string_view address = {}) const;

  std::unique_ptr<State> state_;
};

}  // namespace nalvor::broker
