#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sim/contract.h"
#include "sim/market.h"

namespace nalvor::sim {

struct AccountSpec {
  std::string accountId;
  std::string accountType;  // "demo" or "real"
  std::string currency = "USD";
  double balance = 10000;
  std::string group = "row";
  std::string status = "active";
};

// What the broker may send around a contract's end besides the one sold update: an update at
// expiry before the sale (still "open", or already showing the result), and the sold update twice.
enum class ExpiryUpdate { None, Open, WithResult };

struct ExchangeOptions {
  std::uint64_t seed = 1;
  std::int64_t startMs = 1767268800000;  // simulated wall-clock time at start (ms since 1970)
  std::vector<AccountSpec> accounts = {{"DOT90004580", "demo"}, {"ROT90004581", "real"}};
  std::vector<std::string> tokens;  // accepted bearer tokens; empty accepts any
  std::vector<SymbolSpec> symbols = syntheticIndices();
  Cents minStake = 35;
  Cents maxStake = 200000;
  Cents maxPayout = 5000000;
  double houseEdge = 0.0125;
  int minTicks = 1;
  int maxTicks = 10;
  std::int64_t otpLifetimeMs = 120000;
  bool rateLimits = true;
  std::size_t maxSubscriptions = 100;
  std::int64_t idleTimeoutMs = 0;  // 0: connections never time out
  ExpiryUpdate expiryUpdate = ExpiryUpdate::None;
  // A contract's subscribers hear of it at every tick while it runs, as from the broker; off,
  // only the answer to the subscription and the updates of its end come (for a replay, whose desk
  // reads nothing else, at a fraction of the frames).
  bool runningUpdates = true;
  bool duplicateTerminal = false;
  bool rejectSubCentAmounts = false;  // refuse amounts with more than two decimals
  std::string host = "127.0.0.1";     // host written into the one-time WebSocket addresses
  std::uint16_t port = 0;
  std::size_t frameLogLimit = 100000;  // client frames kept for inspection
};

// Faults drawn at random, for soak tests. Rates are chances between 0 and 1.
struct ChaosKnobs {
  int dropEveryContracts = 0;     // drop the buying connection after every Nth contract
  double malformedFrameRate = 0;  // extra frame that is not JSON, before an outgoing frame
  double delayedReplyRate = 0;    // replies held back by `replyDelayMs` of simulated time
  std::int64_t replyDelayMs = 0;
  double restFailureRate = 0;  // REST calls answered with a 5xx status
};

struct RestRequest {
  std::string method;
  std::string target;  // path and query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct RestResponse {
  int status = 200;
  std::string body;                      // empty: no body
  std::optional<int> retryAfterSeconds;  // sent as the Retry-After header
};

// A REST answer forced on the next call: the status, and the body (the error envelope for that
// status when none is given).
struct RestFault {
  int status = 500;
  std::optional<std::string> body;
  std::optional<int> retryAfterSeconds;
};

using ConnectionId = std::uint64_t;

// The outcome of a WebSocket upgrade request: 101 with the connection's account (none for the
// public feed), or an HTTP status with a JSON body.
struct UpgradeVerdict {
  int status = 101;
  std::string body;
  std::string accountId;
  std::int64_t appId = 0;
  std::string token;  // the bearer token the one-time password was issued to
};

enum class DropKind { Abrupt, CloseFrame };

// Where the exchange's frames go: the server's sockets, or a recorder in tests.
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void send(ConnectionId connection, std::string frame) = 0;
  virtual void drop(ConnectionId connection, DropKind kind) = 0;
};

struct ClientFrame {
  ConnectionId connection = 0;
  std::int64_t atMs = 0;
  std::string text;
};

struct RestCall {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;
  std::int64_t atMs = 0;
};

struct LedgerEntry {
  std::int64_t contractId = 0;
  std::string accountId;
  std::string contractType;
  std::string symbol;
  int digit = -1;
  double stake = 0;
  double payout = 0;
  std::int64_t purchaseEpoch = 0;
  std::optional<Tick> entry;
  std::optional<Tick> exit;
  std::string status;  // "open", "won", "lost"
  double sellPrice = 0;
};

struct ConnectionInfo {
  ConnectionId id = 0;
  std::string accountId;  // empty for the public feed
  bool open = false;
  std::size_t subscriptions = 0;
  bool silent = false;
};

// The broker's state and rules, with no I/O: REST calls and WebSocket frames come in as values,
// frames go out through the Outbox, and time moves only by advanceTo().
class Exchange {
 public:
  // An error reply: the broker's code and message, and the offending field when there is one.
  struct Failure {
    std::string code;
    std::string message;
    std::string field;
  };

  Exchange(ExchangeOptions options, Outbox& outbox);

  std::int64_t now() const { return now_; }
  // The next tick of the 2-second indices, which the clock's steps count.
  std::int64_t nextTickMs() const;
  // The next moment at which something is due: a tick, or a reply held back.
  std::int64_t nextEventMs() const;
  // Moves simulated time to `ms`, producing every tick and held-back reply due on the way.
  void advanceTo(std::int64_t ms);
  // Moves simulated time to `ms`, producing everything due before it; what falls due at `ms`
  // itself comes with the next advanceTo().
  void advanceBefore(std::int64_t ms);

  RestResponse handleRest(const RestRequest& request);
  UpgradeVerdict authorizeUpgrade(std::string_view target);
  ConnectionId openConnection(const UpgradeVerdict& verdict);
  void connectionClosed(ConnectionId connection);
  void handleFrame(ConnectionId connection, std::string_view text);

  // Faults for tests.
  void setPort(std::uint16_t port) { options_.port = port; }
  void failNextRest(RestFault fault) { restFaults_.push_back(std::move(fault)); }
  void refuseNextUpgrade(int status) { upgradeRefusals_.push_back(status); }
  void delayNextReply(std::string call, std::int64_t delayMs);
  void swallowNextReply(std::string call);
  // Writes a frame that is not JSON to one connection, or to every open one.
  void sendMalformed(std::optional<ConnectionId> connection, const std::string& text);
  void drop(std::optional<ConnectionId> connection, DropKind kind);
  // Keeps one connection, or every open one, open while it answers nothing and streams nothing,
  // as a broker that stops answering without closing, or a network gone dead under a socket that
  // still looks open. What the client writes to it is recorded, never carried out. Connections
  // opened later answer as usual.
  void silence(std::optional<ConnectionId> connection);
  void setChaos(const ChaosKnobs& knobs) { chaos_ = knobs; }
  void setContractEnding(ExpiryUpdate expiry, bool duplicateTerminal);
  void scriptQuotes(std::string_view symbol, std::vector<double> quotes);
  // From now on the symbol's market is this recording: it ticks at each tick's own epoch with
  // its quote, oldest first, and at no other moment; the other indices tick as before. The
  // recording's epochs rise strictly and come after now. A step between two recorded ticks longer
  // than three of the symbol's tick intervals is a gap: the market has no ticks there, so no
  // contract enters or ends in it, and proposals and buys on the symbol are refused
  // (`ContractBuyValidationError`, not a refusal of the market) until ticks come again. Once the
  // recording has been played the symbol ticks no more.
  void playRecorded(std::string_view symbol, std::vector<Tick> ticks);
  // How many ticks of the recording have been played.
  std::size_t recordedTicksPlayed() const { return recording_ ? recording_->next : 0; }
  void setBalance(std::string_view accountId, double balance);
  // The next request of `call` is answered with this error; an empty message takes the one the
  // broker writes for the code.
  void failNextCall(std::string call, std::string code, std::string message);
  // From now on REST calls with the token get 401, and connections opened with it answer every
  // call with `InvalidToken`.
  void revokeToken(std::string token) { revokedTokens_.insert(std::move(token)); }
  // Proposals and buys of a closed market's contracts get `MarketIsClosed`; `active_symbols`
  // reports it closed.
  void setMarketClosed(std::string_view symbol, bool closed);
  // The same refusal, for a market whose trading is suspended while its exchange is open.
  void setMarketSuspended(std::string_view symbol, bool suspended);

  // Observation.
  const std::deque<ClientFrame>& clientFrames() const { return clientFrames_; }
  const std::deque<RestCall>& restCalls() const { return restCalls_; }
  std::vector<LedgerEntry> ledger() const;
  // Hands over the ledger entries of the contracts that ended before `epoch` (seconds) and forgets
  // them, so that a run of days keeps only its recent contracts; the broker no longer knows them.
  std::vector<LedgerEntry> takeEndedBefore(std::int64_t epoch);
  std::optional<double> balance(std::string_view accountId) const;
  // How many contracts are open, bought and not yet ended.
  std::size_t openContracts() const { return openContracts_.size(); }
  std::map<std::string, double> balances() const;
  std::vector<ConnectionInfo> connections() const;
  std::optional<Tick> lastTick(std::string_view symbol) const;
  const std::vector<SymbolSpec>& symbols() const { return options_.symbols; }
  void clearObservations();

 private:
  struct Account {
    AccountSpec spec;
    Cents balance = 0;
  };
  struct Otp {
    std::string accountId;
    std::string token;
    std::int64_t appId = 0;
    std::int64_t expiresMs = 0;
  };
  enum class StreamKind { Ticks, Balance, Contract, AllContracts, Transaction };
  struct Subscription {
    StreamKind kind = StreamKind::Ticks;
    std::size_t symbol = 0;
    std::int64_t contractId = 0;
    Doc request;             // echoed in every message of the stream
    std::string tickPrefix;  // a tick frame up to its payload, made at the first tick
  };
  struct Budget {
    std::int64_t window = -1;
    int used = 0;
  };
  struct Connection {
    ConnectionId id = 0;
    std::string accountId;
    std::int64_t appId = 0;
    std::string token;
    bool open = true;
    bool silent = false;
    std::int64_t lastActivityMs = 0;
    std::map<std::string, Subscription> streams;
    std::map<std::string, ContractTerms> proposals;
    std::deque<std::string> proposalOrder;
    std::map<std::string, Budget> budgets;
  };
  struct ReplyFault {
    bool swallow = false;
    std::int64_t delayMs = 0;
  };

  // Frames.
  void emit(Connection& connection, const Doc& message);
  void emitText(Connection& connection, std::string text);
  void streamTick(Connection& connection, const std::string& id, Subscription& subscription,
                  const std::string& head, const std::string& tail);
  void reply(Connection& connection, const Doc& message);
  Doc envelope(const Doc& request, std::string_view msgType) const;
  Doc failure(const Doc& request, std::string_view msgType, const Failure& failure) const;
  void stream(Connection& connection, const std::string& id, const Subscription& subscription,
              std::string_view msgType, std::string_view member, Doc payload);

  // REST.
  RestResponse routeRest(const RestRequest& request, std::string_view path);
  std::string restError(int status, std::string_view code, std::string_view message,
                        std::string_view endpoint, std::string_view method) const;
  std::string createOtp(const Account& account, std::int64_t appId, std::string token);

  // WebSocket calls.
  void dispatch(Connection& connection, std::string_view call, const Doc& request);
  std::optional<Failure> checkBudget(Connection& connection, std::string_view call);
  // An error forced on this call by a test, or the revoked token of the connection.
  std::optional<Failure> forcedFailure(const Connection& connection, std::string_view call);
  std::optional<Failure> marketClosed(const ContractTerms& terms) const;
  // Whether the recording of the symbol has a gap at this moment.
  bool inRecordedGap(std::size_t symbol) const;
  void callTicks(Connection& connection, const Doc& request);
  void callTicksHistory(Connection& connection, const Doc& request);
  void callBalance(Connection& connection, const Doc& request);
  void callProposal(Connection& connection, const Doc& request);
  void callBuy(Connection& connection, const Doc& request);
  void callOpenContract(Connection& connection, const Doc& request);
  void callPortfolio(Connection& connection, const Doc& request);
  void callProfitTable(Connection& connection, const Doc& request);
  void callForget(Connection& connection, const Doc& request);
  void callForgetAll(Connection& connection, const Doc& request);
  void callTransaction(Connection& connection, const Doc& request);
  void callSell(Connection& connection, const Doc& request);
  void callActiveSymbols(Connection& connection, const Doc& request);
  void callContractsFor(Connection& connection, const Doc& request);
  std::variant<ContractTerms, Failure> readTerms(const Connection& connection,
                                                 const Doc& params) const;
  std::optional<std::string> addStream(Connection& connection, Subscription subscription);

  // Market and contracts.
  void produceTick();
  void produceRecordedTick();
  // Streams the ticks of the indices that ticked now and moves their contracts on.
  void publish(const std::vector<bool>& ticked);
  // The next moment of the beat grid, or none when every index plays a recording.
  std::optional<std::int64_t> nextBeat() const;
  void settle(Contract& contract);
  LedgerEntry ledgerEntry(const Contract& contract) const;
  void sendContractUpdate(const Contract& contract, UpdateStage stage);
  void sendBalance(const std::string& accountId);
  void sendTransaction(const Contract& contract, bool sale);
  Doc tickPayload(std::size_t symbol) const;
  std::pair<double, double> askAndBid(std::size_t symbol) const;
  Doc balancePayload(const Account& account) const;
  Doc portfolioEntry(const Contract& contract) const;
  std::string newId();
  std::int64_t newContractId();
  std::int64_t newTransactionId();
  Connection* findConnection(ConnectionId id);
  Account* findAccount(std::string_view accountId);
  bool chance(double rate);

  ExchangeOptions options_;
  Outbox& outbox_;
  Market market_;
  std::int64_t now_ = 0;
  std::int64_t beatMs_ = kTickIntervalMs;  // the grid all ticks fall on
  std::int64_t nextBeatMs_ = 0;
  std::map<std::string, Account, std::less<>> accounts_;
  std::map<std::string, Otp, std::less<>> otps_;
  std::map<ConnectionId, Connection> connections_;
  ConnectionId nextConnection_ = 1;
  std::map<std::int64_t, Contract> contracts_;
  std::set<std::int64_t> openContracts_;
  std::int64_t lastContractId_ = 0;
  std::int64_t lastTransactionId_ = 0;
  std::uint64_t idCounter_ = 0;
  std::uint64_t contractsBought_ = 0;
  std::multimap<std::int64_t, std::pair<ConnectionId, std::string>> heldFrames_;
  struct Recording {
    std::size_t symbol = 0;
    std::vector<Tick> ticks;
    std::size_t next = 0;  // the next tick to play
    std::int64_t gapMs = 0;
  };
  std::optional<Recording> recording_;

  std::deque<RestFault> restFaults_;
  std::map<std::string, std::deque<Failure>, std::less<>> callFailures_;
  std::set<std::string, std::less<>> revokedTokens_;
  std::set<std::size_t> closedMarkets_;
  std::set<std::size_t> suspendedMarkets_;
  std::deque<int> upgradeRefusals_;
  std::map<std::string, std::deque<ReplyFault>, std::less<>> replyFaults_;
  std::optional<ReplyFault> activeFault_;  // what happens to the replies of the request at hand
  ChaosKnobs chaos_;
  std::mt19937_64 chaosRandom_;
  std::random_device otpRandom_;

  std::deque<ClientFrame> clientFrames_;
  std::deque<RestCall> restCalls_;
};

}  // namespace nalvor::sim
