#include "broker/broker_client.h"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <random>
#include <utility>

#include "broker/account_lookup.h"
#include "broker/broker_error.h"
#include "broker/connection_watch.h"
#include "broker/frame_reader.h"
#include "broker/messages.h"
#include "broker/rate_limits.h"
#include "broker/tick_feed.h"
#include "platform/error.h"
#include "platform/failpoint.h"
#include "platform/log.h"
#include "platform/numbers.h"

// Every argument of an awaited call is a named variable: g++ 12 destroys a temporary argument
// inside a co_await expression twice.
namespace nalvor::broker {
namespace {

using namespace std::chrono_literals;
using platform::Millis;

constexpr Millis kHeartbeatPeriod = 30s;
constexpr Millis kRequestTimeLimit = 10s;
constexpr Millis kFirstReconnectDelay = 2s;
constexpr Millis kLongestReconnectDelay = 60s;
// Requests that timed out and may still be answered; beyond this the oldest is no longer awaited.
constexpr std::size_t kLateRepliesKept = 100;

bool isGoodStatus(long status) { return status >= 200 && status <= 299; }

// 2 s, 4 s, 8 s ... up to 60 s, shortened by up to a quarter by the jitter.
Millis reconnectDelay(int step, double jitter) {
  Millis base = kFirstReconnectDelay;
  for (int i = 0; i < step && base < kLongestReconnectDelay; ++i) base *= 2;
  base = std::min(base, kLongestReconnectDelay);
  jitter = std::clamp(jitter, 0.0, 1.0);
  return base - std::chrono::duration_cast<Millis>(base * (0.25 * jitter));
}

std::function<double()> randomJitter() {
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

// Runs a callback of the client's user; what it throws is logged, never thrown into the event loop.
template <class Fn>
void callGuarded(const char* what, Fn&& fn) {
  try {
    fn();
  } catch (...) {
    platform::logError(std::string(what) +
                       " failed: " + platform::messageOf(std::current_exception()));
  }
}

}  // namespace

struct BrokerClient::State {
  State(BrokerServices s, std::string t, std::string a)
      : services(std::move(s)),
        token(std::move(t)),
        appId(std::move(a)),
        heartbeatInterval(services.clock),
        openingLimit(services.clock),
        watch(services.clock),
        limits(services.clock) {}

  struct PendingRequest {
    ReplyTaker take;
    ReplyFailure fail;
    bool wantsDocument = false;  // its reply is handed on whole, not only its typed reading
    platform::Clock::TimerId timeout = 0;
    LateReplyHandler onLateReply;
    std::uint64_t socketNumber = 0;  // the socket the request was written to
    std::string family;              // its rate limit's
  };

  BrokerServices services;
  std::shared_ptr<platform::WebSocket> ws;
  std::string token;
  std::string appId;
  std::string accountType = "demo";
  std::int64_t reqId = 1;
  std::map<std::int64_t, PendingRequest> pending;
  // Requests that timed out on the current socket, by request number, still waiting for a reply
  // the broker may yet send. A reply lost with a socket never comes on the next one.
  std::map<std::int64_t, LateReplyHandler> lateReplies;
  std::uint64_t socketNumber = 0;  // counts the sockets that opened
  std::string accountId;
  platform::Timer heartbeatInterval;
  // A socket that neither opens nor fails would hold the connect, and the reconnection cycle
  // that waits for its close, for as long as the network layer lets it hang.
  platform::Timer openingLimit;
  ConnectionWatch watch;
  RateLimits limits;
  std::function<void()> onTokenRejected;
  bool tokenRejected = false;
  TickFeed ticks;
  // Shared, so that a tick holds the callbacks it calls (one may replace them) without copying.
  std::shared_ptr<const TickCallback> onTickCallback;
  std::shared_ptr<const FollowedTickCallback> onFollowedTick;
  BalanceCallback onBalanceCallback;
  StatusCallback onStatusChange;
  std::function<void()> onReconnected;
  std::vector<std::function<void()>> moreOnReconnected;
  bool everOpened = false;
  // Contracts not yet sold. A sold contract's handler is let go, so that a terminal trading for
  // days keeps no trace of each contract it traded. Shared, so that an update holds the handler
  // it calls without copying it.
  std::map<Json, std::shared_ptr<const ContractUpdateHandler>> contractCallbacks;
  // Frames are read in place into `frame`; a frame handed in while one is dispatched (by a
  // callback) gets a reader of its own.
  FrameReader reader;
  Frame frame;
  bool reading = false;

  // What a reconnected socket renews, with the followed symbol of `ticks`.
  bool balanceSubscribed = false;

  std::shared_ptr<SocketLink> link;
  // The delay holds the client; a cancel lets go of it.
  platform::Clock::TimerId reconnectTimer = 0;
  int reconnectStep = 0;
  boost::asio::any_io_executor executor;
  bool closed = false;
};

// Ties one socket's events to the client. While the socket may still report, the link holds the
// client, so a client whose creator let go runs on; the link lets go at the socket's close, at
// `close` and when a newer socket replaces this one, which ends the cycle client-socket-handlers.
struct BrokerClient::SocketLink {
  std::shared_ptr<BrokerClient> client;
  platform::Promise<platform::Done> opened;
  bool open = false;
};

std::shared_ptr<BrokerClient> BrokerClient::create(BrokerServices services, std::string token,
                                                   std::string appId) {
  if (!services.jitter) services.jitter = randomJitter();
  return std::shared_ptr<BrokerClient>(
      new BrokerClient(std::move(services), std::move(token), std::move(appId)));
}

BrokerClient::BrokerClient(BrokerServices services, std::string token, std::string appId)
    : state_(std::make_unique<State>(std::move(services), std::move(token), std::move(appId))) {}

BrokerClient::~BrokerClient() = default;

boost::asio::awaitable<void> BrokerClient::connect(std::string accountType,
                                                   StatusCallback onStatusChange) {
  auto self = shared_from_this();
  auto& s = *state_;
  if (s.closed) throw Error("CLOSED");
  s.executor = co_await boost::asio::this_coro::executor;
  s.accountType = std::move(accountType);
  s.onStatusChange = std::move(onStatusChange);
  bool socketCreated = false;
  co_await runConnect(socketCreated);
}

boost::asio::awaitable<void> BrokerClient::runConnect(bool& socketCreated) {
  auto& s = *state_;
  std::exception_ptr failure;
  // From the socket's creation on, its handlers report a failure to open.
  bool reportedBySocket = false;
  try {
    report("Fetching Account...");
    auto listRequest = accountListRequest(s.services.restBase, s.token, s.appId);
    auto accounts = co_await platform::fetch(s.services.http, std::move(listRequest),
                                             s.services.clock, kRequestTimeLimit);
    if (s.closed) throw Error("CLOSED");
    if (!isGoodStatus(accounts.status)) refuseConnect(accounts, "AUTH_FAILED");
    auto accountId = pickAccount(accounts.body, s.accountType);
    s.accountId = accountId;

    report("Opening WebSocket...");
    auto otpRequest = addressRequest(s.services.restBase, s.token, s.appId, accountId);
    auto address = co_await platform::fetch(s.services.http, std::move(otpRequest),
                                            s.services.clock, kRequestTimeLimit);
    if (s.closed) throw Error("CLOSED");
    if (!isGoodStatus(address.status)) refuseConnect(address, "OTP_FAILED");
    auto url = readAddress(address.body);

    auto link = openSocket(url);
    socketCreated = true;
    reportedBySocket = true;
    co_await link->opened.wait();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (s.closed) throw Error("CLOSED");
  auto message = redact(platform::messageOf(failure));
  if (!reportedBySocket) report("Disconnected");
  const auto kind = kindOf(failure);
  if (kind == BrokerErrorKind::TokenRejected) rejectToken();
  if (kind != BrokerErrorKind::Other) throw BrokerError(kind, message);
  throw Error(message);
}

void BrokerClient::refuseConnect(const platform::HttpResponse& answer, const char* code) {
  switch (kindOfRestStatus(answer.status)) {
    // The connect's own code, as a first connect reports any refusal; a client that was trading
    // tells the desk, which asks the trader to check the token.
    case BrokerErrorKind::TokenRejected:
      throw BrokerError(BrokerErrorKind::TokenRejected, code);
    case BrokerErrorKind::RateLimited: {
      std::optional<Millis> wait;
      if (answer.retryAfter) wait = *answer.retryAfter;
      state_->limits.limited(RateLimits::kRest, wait);
      throw BrokerError(BrokerErrorKind::RateLimited, code,
                        state_->limits.remaining(RateLimits::kRest));
    }
    default:
      throw Error(code);
  }
}

std::shared_ptr<BrokerClient::SocketLink> BrokerClient::openSocket(const std::string& url) {
  auto& s = *state_;
  if (!isWssAddress(url)) throw Error("WebSocket address refused: only wss addresses are opened");
  auto link = std::make_shared<SocketLink>();
  link->client = shared_from_this();

  platform::WebSocketHandlers handlers;
  handlers.onOpen = [link] {
    if (auto client = link->client) callGuarded("Opening", [&] { client->onSocketOpen(*link); });
  };
  handlers.onMessage = [link](std::string_view text) {
    if (auto client = link->client) {
      callGuarded("Handling a frame", [&] { client->onSocketMessage(text); });
    }
  };
  handlers.onError = [link](const std::string&) {
    // An error after the opening has no effect of its own: the close that follows it acts.
    if (auto client = link->client) {
      callGuarded("Handling a socket error", [&] { client->onSocketFailure(*link); });
    }
  };
  handlers.onClose = [link] {
    if (auto client = std::exchange(link->client, nullptr)) {
      callGuarded("Handling a close", [&] { client->onSocketClose(*link); });
    }
  };

  std::shared_ptr<platform::WebSocket> socket;
  try {
    socket = s.services.sockets.open(url, std::move(handlers));
  } catch (...) {
    link->client.reset();
    throw Error(redact(platform::messageOf(std::current_exception()), url));
  }

  // A socket that a newer pass replaces is ended, so that only one connection stays with the
  // account and only one reconnection cycle runs.
  if (auto previous = std::exchange(s.link, link); previous && previous->client) {
    previous->client.reset();
    previous->opened.reject(std::make_exception_ptr(Error("WS_ERROR")));
    if (s.ws) s.ws->close();
  }
  s.ws = std::move(socket);
  std::weak_ptr<BrokerClient> weak = weak_from_this();
  std::weak_ptr<SocketLink> weakLink = link;
  s.openingLimit.start(kRequestTimeLimit, [weak, weakLink] {
    auto self = weak.lock();
    auto stalled = weakLink.lock();
    if (self && stalled) self->abandonOpening(*stalled);
  });
  return link;
}

void BrokerClient::abandonOpening(SocketLink& link) {
  auto& s = *state_;
  if (s.closed || s.link.get() != &link || link.open || link.opened.settled()) return;
  platform::logWarning("The WebSocket did not open within ten seconds and is abandoned");
  report("Disconnected");
  link.opened.reject(std::make_exception_ptr(Error("TIMEOUT")));
  // Closing a socket that has not opened reports nothing: the next attempt is scheduled here.
  link.client.reset();
  s.link.reset();
  if (s.ws) s.ws->close();
  scheduleReconnect();
}

void BrokerClient::onSocketOpen(SocketLink& link) {
  auto& s = *state_;
  s.openingLimit.cancel();
  link.open = true;
  ++s.socketNumber;
  s.lateReplies.clear();
  s.reconnectStep = 0;
  startHeartbeat();
  watchConnection();
  report("Connected");
  link.opened.resolve(platform::Done{});
  renewSubscriptions();
  if (!std::exchange(s.everOpened, true)) return;
  if (s.onReconnected) callGuarded("The reconnected callback", [&] { s.onReconnected(); });
  // A copy: a callback may add another.
  auto callbacks = s.moreOnReconnected;
  for (const auto& callback : callbacks) {
    callGuarded("A reconnected callback", [&] { callback(); });
  }
}

void BrokerClient::onSocketFailure(SocketLink& link) {
  if (link.open || link.opened.settled()) return;
  report("Disconnected");
  link.opened.reject(std::make_exception_ptr(Error("WS_ERROR")));
}

void BrokerClient::onSocketClose(SocketLink& link) {
  // A socket that ends before opening without an error has failed all the same.
  onSocketFailure(link);
  if (state_->link.get() == &link) state_->openingLimit.cancel();
  stopHeartbeat();
  state_->watch.stop();
  scheduleReconnect();
}

void BrokerClient::onSocketMessage(std::string_view text) {
  // Even a frame that cannot be read shows that the broker is there.
  state_->watch.frameArrived();
  handleFrame(text);
}

void BrokerClient::watchConnection() {
  std::weak_ptr<BrokerClient> weak = weak_from_this();
  // Like the heartbeat, the watch does not keep the client alive.
  state_->watch.start([weak](const std::string& reason) {
    if (auto self = weak.lock()) self->renewConnection(reason);
  });
}

void BrokerClient::renewConnection(const std::string& reason) {
  auto self = shared_from_this();
  auto& s = *state_;
  if (s.closed) return;
  platform::logWarning("The connection to Deriv is renewed: " + reason);
  // The silent socket is not waited for: nothing it might still say reaches the client, and
  // requests written to it fail with "TIMEOUT" at their own time limits.
  if (auto link = std::exchange(s.link, nullptr)) link->client.reset();
  stopHeartbeat();
  s.watch.stop();
  if (s.ws) s.ws->close();
  scheduleReconnect();
}

void BrokerClient::scheduleReconnect() {
  auto& s = *state_;
  if (s.closed || s.tokenRejected) return;
  auto delay = reconnectDelay(s.reconnectStep, s.services.jitter());
  ++s.reconnectStep;
  // The next attempt starts with a REST call: it waits as long as the broker asked.
  if (auto wait = s.limits.remaining(RateLimits::kRest)) delay = std::max(delay, *wait);
  report("Reconnecting...");
  if (s.reconnectTimer != 0) s.services.clock.cancel(s.reconnectTimer);
  s.reconnectTimer = s.services.clock.schedule(delay, [self = shared_from_this()] {
    self->state_->reconnectTimer = 0;
    platform::spawn(self->state_->executor, self->reconnect(), [](const std::exception_ptr& error) {
      platform::logError("Reconnection stopped: " + platform::messageOf(error));
    });
  });
}

boost::asio::awaitable<void> BrokerClient::reconnect() {
  auto self = shared_from_this();
  platform::logWarning("Reconnecting to Deriv...");
  bool socketCreated = false;
  std::string failure;
  try {
    co_await runConnect(socketCreated);
  } catch (...) {
    failure = platform::messageOf(std::current_exception());
  }
  if (failure.empty() || state_->closed || state_->tokenRejected) co_return;
  platform::logError("Reconnection to Deriv failed: " + failure);
  // A socket that was created reports its close, which schedules the next attempt.
  if (!socketCreated) scheduleReconnect();
}

void BrokerClient::renewSubscriptions() {
  auto& s = *state_;
  // Returns the request's number, or 0 when it could not be written.
  auto renew = [&](Json request) {
    std::int64_t reqId = 0;
    callGuarded("Renewing a subscription", [&] {
      const auto number = s.reqId;
      platform::spawn(s.executor, watchRenewal(issue(std::move(request))), nullptr);
      reqId = number;
    });
    return reqId;
  };
  if (s.balanceSubscribed) renew(balanceSubscription());
  // Subscription ids are unique per connection: the renewed stream is known by its new one.
  std::int64_t tickRequest = 0;
  if (auto symbol = s.ticks.symbol()) tickRequest = renew(tickSubscription(*symbol));
  s.ticks.renewed(tickRequest);
  for (const auto& entry : s.contractCallbacks) renew(contractSubscription(entry.first));
}

boost::asio::awaitable<void> BrokerClient::watchRenewal(platform::Promise<Json> reply) {
  auto self = shared_from_this();
  std::string failure;
  try {
    auto message = co_await reply.wait();
    auto error = message.find("error");
    if (error != message.end() && !error->is_null()) failure = error->dump();
  } catch (...) {
    failure = platform::messageOf(std::current_exception());
  }
  if (!failure.empty() && !state_->closed) {
    platform::logWarning("A subscription was not renewed after reconnecting: " +
                         withoutOwnSecrets(failure));
  }
}

void BrokerClient::stopTickStream(const std::string& streamId) {
  auto& s = *state_;
  try {
    platform::spawn(s.executor, watchForget(streamId, issue(forgetRequest(streamId))), nullptr);
  } catch (...) {
    platform::logWarning("A tick stream no longer shown was not stopped: " +
                         withoutOwnSecrets(platform::messageOf(std::current_exception())));
  }
}

boost::asio::awaitable<void> BrokerClient::watchForget(std::string streamId,
                                                       platform::Promise<Json> reply) {
  auto self = shared_from_this();
  std::string failure;
  try {
    auto message = co_await reply.wait();
    auto error = message.find("error");
    if (error != message.end() && !error->is_null()) {
      failure = error->dump();
    } else {
      // 1: stopped; 0: the broker had no such stream. Either way no more of its ticks come.
      state_->ticks.forgotten(streamId);
      if (message.value("forget", Json()) != 1) failure = "the broker knew no such stream";
    }
  } catch (...) {
    failure = platform::messageOf(std::current_exception());
  }
  if (!failure.empty() && !state_->closed) {
    platform::logWarning("A tick stream no longer shown was not stopped: " +
                         withoutOwnSecrets(failure));
  }
}

void BrokerClient::startHeartbeat() {
  auto& s = *state_;
  // The heartbeat does not keep the client alive: it only acts while a socket is open, and an
  // open socket does.
  std::weak_ptr<BrokerClient> weak = weak_from_this();
  s.heartbeatInterval.startRepeating(kHeartbeatPeriod, [weak] {
    auto self = weak.lock();
    if (!self) return;
    auto& ws = self->state_->ws;
    if (!ws || !ws->isOpen()) return;
    ws->send(heartbeatMessage().dump());
    self->state_->watch.heartbeatSent();
  });
}

void BrokerClient::stopHeartbeat() { state_->heartbeatInterval.cancel(); }

platform::Promise<Json> BrokerClient::issue(Json request) {
  platform::Promise<Json> reply;
  issueWith(
      std::move(request), /*wantsDocument=*/true,
      [reply](const Frame&, Json* document) mutable { reply.resolve(std::move(*document)); },
      [reply](std::exception_ptr failure) mutable { reply.reject(std::move(failure)); });
  return reply;
}

void BrokerClient::issueWith(Json request, bool wantsDocument, ReplyTaker take, ReplyFailure fail) {
  issueWith(std::move(request), wantsDocument, std::move(take), std::move(fail),
            LateReplyHandler{});
}

void BrokerClient::issueWith(Json request, bool wantsDocument, ReplyTaker take, ReplyFailure fail,
                             LateReplyHandler onLateReply) {
  auto& s = *state_;
  if (!s.ws || !s.ws->isOpen()) throw Error("WS_NOT_OPEN");
  auto family = RateLimits::familyOf(request);
  if (auto wait = s.limits.remaining(family)) {
    throw BrokerError(BrokerErrorKind::RateLimited, "RATE_LIMITED", wait);
  }
  const auto reqId = s.reqId;
  // The frame is made before the number is taken, so a request that cannot be written uses none.
  request.erase("req_id");
  request["req_id"] = reqId;
  auto frame = request.dump();
  ++s.reqId;

  State::PendingRequest entry;
  entry.take = std::move(take);
  entry.fail = std::move(fail);
  entry.wantsDocument = wantsDocument;
  entry.onLateReply = std::move(onLateReply);
  entry.socketNumber = s.socketNumber;
  entry.family = std::move(family);
  entry.timeout = s.services.clock.schedule(
      kRequestTimeLimit, [self = shared_from_this(), reqId] { self->expire(reqId); });
  s.pending.emplace(reqId, std::move(entry));
  s.ws->send(std::move(frame));
}

void BrokerClient::expire(std::int64_t reqId) {
  auto& s = *state_;
  auto it = s.pending.find(reqId);
  if (it == s.pending.end()) return;
  auto fail = std::move(it->second.fail);
  if (it->second.onLateReply.take && it->second.socketNumber == s.socketNumber) {
    s.lateReplies.emplace(reqId, std::move(it->second.onLateReply));
    // A socket that lives for days may leave many requests unanswered for good.
    if (s.lateReplies.size() > kLateRepliesKept) s.lateReplies.erase(s.lateReplies.begin());
  }
  s.pending.erase(it);
  fail(std::make_exception_ptr(Error("TIMEOUT")));
}

boost::asio::awaitable<Json> BrokerClient::send(Json request) {
  auto self = shared_from_this();
  auto reply = issue(std::move(request));
  co_return co_await reply.wait();
}

void BrokerClient::handleFrame(std::string_view text) {
  auto self = shared_from_this();
  auto& s = *state_;
  std::unique_ptr<FrameReader> ownReader;
  std::unique_ptr<Frame> ownFrame;
  FrameReader* reader = &s.reader;
  Frame* frame = &s.frame;
  if (s.reading) {
    ownReader = std::make_unique<FrameReader>();
    ownFrame = std::make_unique<Frame>();
    reader = ownReader.get();
    frame = ownFrame.get();
  }
  struct Reading {
    bool& flag;
    bool was;
    ~Reading() { flag = was; }
  } reading{s.reading, std::exchange(s.reading, true)};

  std::string failure;
  if (!reader->read(text, *frame, failure)) {
    platform::logError("An unreadable frame from the broker was dropped: " +
                       withoutOwnSecrets(failure));
    return;
  }
  if (!frame->isObject) return;

  if (frame->reqId && *frame->reqId != 0) {
    const auto reqId = *frame->reqId;
    if (auto it = s.pending.find(reqId); it != s.pending.end()) {
      // A refusal, and a reply the requester takes whole, are read as a document as well; one
      // that cannot be read leaves the request waiting.
      std::optional<Json> message;
      if (frame->hasError || it->second.wantsDocument) {
        if (!readDocument(text, message.emplace())) return;
      }
      s.services.clock.cancel(it->second.timeout);
      auto take = std::move(it->second.take);
      auto family = std::move(it->second.family);
      s.pending.erase(it);
      // Before the requester resumes, so that it finds the client as the refusal left it.
      takeRefusal(frame->errorCode, family);
      // The requester resumes only after this dispatch has finished.
      take(*frame, message ? &*message : nullptr);
    } else if (auto late = s.lateReplies.find(reqId); late != s.lateReplies.end()) {
      std::optional<Json> message;
      if (frame->hasError || late->second.wantsDocument) {
        if (!readDocument(text, message.emplace())) return;
      }
      auto take = std::move(late->second.take);
      s.lateReplies.erase(late);
      take(*frame, message ? &*message : nullptr);
    }
  }
  // The heartbeat's reply, and any other that answers no waiting request, may reject the token.
  if (frame->errorCode == "InvalidToken") rejectToken();

  if (frame->hasType) dispatch(*frame);
}

bool BrokerClient::readDocument(std::string_view text, Json& message) const {
  try {
    message = Json::parse(text);
    return true;
  } catch (const Json::exception& e) {  // a number the reader cannot hold, in a member passed over
    platform::logError("An unreadable frame from the broker was dropped: " +
                       withoutOwnSecrets(e.what()));
    return false;
  }
}

void BrokerClient::dispatch(const Frame& frame) {
  auto& s = *state_;
  if (frame.type == "tick") {
    const auto& payload = frame.tick;
    if (!payload.isObject) return;
    if (!payload.quote) {
      platform::logWarning("A tick without a readable quote was ignored");
      return;
    }
    TickIdentity identity{
        .reqId = frame.reqId.value_or(0),
        .streamId = frame.subscriptionId.empty() ? payload.id : frame.subscriptionId,
        .symbol = payload.symbol};
    auto verdict = s.ticks.take(identity, *payload.quote);
    if (!verdict.forget.empty()) stopTickStream(verdict.forget);
    if (verdict.unidentified) {
      platform::logWarning("A tick that names no symbol and no stream was ignored");
    }
    if (!verdict.taken) return;
    s.watch.tickArrived();
    if (s.onTickCallback) {
      // The history as it is now: the callback may follow another symbol, which clears it.
      std::array<double, TickFeed::kHistoryLength> quotes;
      auto history = s.ticks.history();
      std::copy(history.begin(), history.end(), quotes.begin());
      auto callback = s.onTickCallback;
      callGuarded("The tick callback",
                  [&] { (*callback)(std::span<const double>(quotes.data(), history.size())); });
    }
    if (s.onFollowedTick) {
      FollowedTick tick{.symbol = s.ticks.symbol().value_or(""),
                        .quote = *payload.quote,
                        .epoch = payload.epoch,
                        .pipSize = payload.pipSize,
                        .first = verdict.first};
      auto callback = s.onFollowedTick;
      callGuarded("The followed tick callback", [&] { (*callback)(tick); });
    }
  } else if (frame.type == "balance") {
    const auto& payload = frame.balance;
    if (!payload.isObject) return;
    if (!payload.balance) {
      platform::logWarning("A balance without a readable amount was ignored");
      return;
    }
    if (auto callback = s.onBalanceCallback) {
      const std::string currency(payload.currency);
      callGuarded("The balance callback", [&] { callback(*payload.balance, currency); });
    }
  } else if (frame.type == "proposal_open_contract") {
    const auto& payload = frame.contract;
    if (!payload.isObject || payload.contractId.is_null()) return;
    auto entry = s.contractCallbacks.find(payload.contractId);
    if (entry == s.contractCallbacks.end()) return;
    // The broker sends nothing more once a contract is sold; a repeated sold update finds no
    // handler. Let go before the call: the handler may subscribe the same contract again.
    std::shared_ptr<const ContractUpdateHandler> handler;
    if (payload.sold) {
      handler = std::move(entry->second);
      s.contractCallbacks.erase(entry);
    } else {
      // Held: the handler may replace itself by subscribing the same contract again.
      handler = entry->second;
    }
    if (!handler || !*handler) return;
    ContractUpdate update{.contractId = payload.contractId,
                          .status = std::string(payload.hasStatus ? payload.status : ""),
                          .profit = payload.profit,
                          .sold = payload.sold};
    callGuarded("A contract update handler", [&] { (*handler)(update); });
  }
}

boost::asio::awaitable<void> BrokerClient::subscribeTicks(std::string symbol, TickCallback onTick) {
  auto self = shared_from_this();
  auto& s = *state_;
  s.onTickCallback = onTick ? std::make_shared<const TickCallback>(std::move(onTick)) : nullptr;
  const bool hadTicks = !s.ticks.history().empty();
  auto shown = s.ticks.follow(symbol);
  s.watch.tickStreamReplaced();
  // Stopped before the new stream is asked for, so that the two never both count against the
  // connection's cap. An id from a socket that has gone needs no stopping.
  if (shown && isOpen()) stopTickStream(*shown);
  // The chart of a new symbol starts empty at once, not at its first tick.
  if (auto callback = s.onTickCallback; hadTicks && s.ticks.history().empty() && callback) {
    callGuarded("The tick callback", [&] { (*callback)({}); });
  }
  const auto reqId = s.reqId;  // the number `issue` gives the subscription
  auto reply = issue(tickSubscription(symbol));
  s.ticks.subscribed(reqId);
  co_await reply.wait();
}

boost::asio::awaitable<void> BrokerClient::subscribeBalance(BalanceCallback onBalance) {
  auto self = shared_from_this();
  state_->onBalanceCallback = std::move(onBalance);
  state_->balanceSubscribed = true;
  auto request = balanceSubscription();
  co_await send(std::move(request));
}

void BrokerClient::setFollowedTickCallback(FollowedTickCallback onTick) {
  state_->onFollowedTick =
      onTick ? std::make_shared<const FollowedTickCallback>(std::move(onTick)) : nullptr;
}

boost::asio::awaitable<TickHistory> BrokerClient::fetchTickHistory(std::string symbol, int count) {
  auto self = shared_from_this();
  auto request = tickHistoryRequest(symbol, count);
  auto reply = co_await send(std::move(request));
  co_return readTickHistoryReply(reply);
}

namespace {

// Settles `reply` from a reply's typed reading, or, for a refusal, from its document with the
// reader every refusal of that request goes through.
template <class T, class FromFrame, class FromDocument>
void settleTyped(platform::Promise<T>& reply, Frame& frame, const Json* document,
                 FromFrame fromFrame, FromDocument fromDocument) {
  try {
    reply.resolve(document ? fromDocument(*document) : fromFrame(frame));
  } catch (...) {
    reply.reject(std::current_exception());
  }
}

const Json& requireId(const Json& id, const char* name, const char* reply) {
  if (id.is_null()) throw Error(std::string("unreadable ") + reply + " reply: no " + name);
  return id;
}

Proposal proposalOf(const Frame& frame) {
  const auto& proposal = frame.proposal;
  if (!proposal.isObject) throw Error("unreadable proposal reply: no proposal");
  Proposal result;
  result.id = requireId(proposal.id, "id", "proposal");
  if (!proposal.hasAskPrice) throw Error("unreadable proposal reply: no ask_price");
  if (!proposal.askPrice) throw Error("unreadable proposal reply: ask_price is not a number");
  result.askPrice = *proposal.askPrice;
  // Only the price is needed to buy: a payout that cannot be read leaves the proposal usable.
  result.payout = proposal.payout;
  return result;
}

BuyResult boughtOf(const Frame& frame) {
  if (!frame.buy.isObject) throw Error("unreadable buy reply: no buy");
  return {requireId(frame.buy.contractId, "contract_id", "buy"), frame.buy.buyPrice};
}

// The contracts of a listing, moved out of the frame; the reply's name and its list's name say
// what is missing.
std::vector<OpenContract> listedOf(ListingFrame& listing, const char* reply, const char* list) {
  const std::string unreadable = std::string("unreadable ") + reply + " reply: ";
  if (!listing.present) throw Error(unreadable + "no " + reply);
  if (!listing.hasList) throw Error(unreadable + "no " + list);
  if (!listing.isList) throw Error(unreadable + list + " is not a list");
  return std::move(listing.contracts);
}

std::vector<OpenContract> openOf(Frame& frame) {
  return listedOf(frame.portfolio, "portfolio", "contracts");
}

EndedContracts endedOf(Frame& frame) {
  EndedContracts result;
  result.contracts = listedOf(frame.profitTable, "profit_table", "transactions");
  result.tableEnd = static_cast<std::int64_t>(frame.profitTable.length) < kProfitTablePage;
  result.earliest = frame.profitTable.earliest;
  return result;
}

}  // namespace

boost::asio::awaitable<Proposal> BrokerClient::getProposal(ProposalParams params) {
  auto self = shared_from_this();
  platform::Promise<Proposal> reply;
  issueWith(
      proposalRequest(params), /*wantsDocument=*/false,
      [reply](Frame& frame, Json* document) mutable {
        settleTyped(reply, frame, document, proposalOf, readProposalReply);
      },
      [reply](std::exception_ptr failure) mutable { reply.reject(std::move(failure)); });
  co_return co_await reply.wait();
}

boost::asio::awaitable<BuyResult> BrokerClient::buy(Json proposalId, double price,
                                                    LateBuyHandler onLateReply) {
  auto self = shared_from_this();
  auto request = buyRequest(proposalId, price);
  LateReplyHandler late;
  if (onLateReply) {
    late.take = [this, onLateReply = std::move(onLateReply)](const Frame&, Json* message) {
      BuyResult bought;
      try {
        bought = readBuyReply(*message);
      } catch (const std::exception& e) {
        platform::logWarning("A buy that had timed out was answered without a contract: " +
                             withoutOwnSecrets(e.what()));
        return;
      }
      callGuarded("The late buy handler", [&] { onLateReply(bought); });
    };
  }
  platform::Promise<BuyResult> reply;
  issueWith(
      std::move(request), /*wantsDocument=*/false,
      [reply](Frame& frame, Json* document) mutable {
        settleTyped(reply, frame, document, boughtOf, readBuyReply);
      },
      [reply](std::exception_ptr failure) mutable { reply.reject(std::move(failure)); },
      std::move(late));
  platform::failpoint("buy-sent");
  co_return co_await reply.wait();
}

boost::asio::awaitable<Json> BrokerClient::subscribeContract(Json contractId,
                                                             ContractUpdateHandler handler) {
  auto self = shared_from_this();
  // Registered first, so that a reply carrying the first update reaches the handler.
  state_->contractCallbacks[contractId] =
      std::make_shared<const ContractUpdateHandler>(std::move(handler));
  platform::Promise<Json> reply;
  issueWith(
      contractSubscription(contractId), /*wantsDocument=*/false,
      [reply](const Frame&, Json* document) mutable {
        Json refusal = Json::object();
        if (document) refusal["error"] = std::move((*document)["error"]);
        reply.resolve(std::move(refusal));
      },
      [reply](std::exception_ptr failure) mutable { reply.reject(std::move(failure)); });
  co_return co_await reply.wait();
}

boost::asio::awaitable<std::vector<OpenContract>> BrokerClient::portfolio(
    LatePortfolioHandler onLateReply) {
  auto self = shared_from_this();
  auto request = portfolioRequest();
  LateReplyHandler late{.wantsDocument = false};
  if (onLateReply) {
    late.take = [this, onLateReply = std::move(onLateReply)](Frame& frame, Json* refusal) {
      std::vector<OpenContract> open;
      try {
        open = refusal ? readPortfolioReply(*refusal) : openOf(frame);
      } catch (const std::exception& e) {
        platform::logWarning(
            "A portfolio request that had timed out was answered without a "
            "listing: " +
            withoutOwnSecrets(e.what()));
        return;
      }
      callGuarded("The late portfolio handler", [&] { onLateReply(open); });
    };
  }
  platform::Promise<std::vector<OpenContract>> reply;
  issueWith(
      std::move(request), /*wantsDocument=*/false,
      [reply](Frame& frame, Json* document) mutable {
        settleTyped(reply, frame, document, openOf, readPortfolioReply);
      },
      [reply](std::exception_ptr failure) mutable { reply.reject(std::move(failure)); },
      std::move(late));
  co_return co_await reply.wait();
}

boost::asio::awaitable<EndedContracts> BrokerClient::profitTable(std::int64_t offset) {
  auto self = shared_from_this();
  auto request = profitTableRequest(offset);
  platform::Promise<EndedContracts> reply;
  issueWith(
      std::move(request), /*wantsDocument=*/false,
      [reply](Frame& frame, Json* document) mutable {
        settleTyped(reply, frame, document, endedOf, readProfitTableReply);
      },
      [reply](std::exception_ptr failure) mutable { reply.reject(std::move(failure)); });
  co_return co_await reply.wait();
}

void BrokerClient::takeRefusal(std::string_view code, const std::string& family) {
  if (code.empty()) return;
  // The broker says no more than that the budget is spent; its windows are a minute long.
  if (kindOfReplyCode(code) == BrokerErrorKind::RateLimited) state_->limits.limited(family, {});
}

void BrokerClient::rejectToken() {
  auto self = shared_from_this();
  auto& s = *state_;
  if (s.closed || std::exchange(s.tokenRejected, true)) return;
  platform::logError("Deriv rejected the token; the connection is not renewed");
  s.heartbeatInterval.cancel();
  s.openingLimit.cancel();
  s.watch.stop();
  if (s.reconnectTimer != 0) s.services.clock.cancel(std::exchange(s.reconnectTimer, 0));
  // Requests already written fail at their own time limits, as after a drop.
  if (auto link = std::exchange(s.link, nullptr)) link->client.reset();
  if (s.ws) s.ws->close();
  if (auto callback = s.onTokenRejected) {
    callGuarded("The token rejected callback", [&] { callback(); });
  }
}

void BrokerClient::setTokenRejectedCallback(std::function<void()> onTokenRejected) {
  state_->onTokenRejected = std::move(onTokenRejected);
}

bool BrokerClient::tokenRejected() const { return state_->tokenRejected; }

std::optional<Millis> BrokerClient::rateLimitWait(std::string_view call) const {
  return state_->limits.remaining(RateLimits::familyOfCall(call));
}

void BrokerClient::setReconnectedCallback(std::function<void()> onReconnected) {
  state_->onReconnected = std::move(onReconnected);
}

void BrokerClient::addReconnectedCallback(std::function<void()> onReconnected) {
  state_->moreOnReconnected.push_back(std::move(onReconnected));
}

boost::asio::awaitable<std::vector<ActiveSymbol>> BrokerClient::activeSymbols() {
  auto self = shared_from_this();
  auto request = activeSymbolsRequest();
  auto reply = co_await send(std::move(request));
  co_return readActiveSymbolsReply(reply);
}

boost::asio::awaitable<std::vector<OfferedContract>> BrokerClient::contractsFor(
    std::string symbol) {
  auto self = shared_from_this();
  auto request = contractsForRequest(symbol);
  auto reply = co_await send(std::move(request));
  co_return readContractsForReply(reply);
}

void BrokerClient::close() {
  auto self = shared_from_this();
  auto& s = *state_;
  if (s.closed) return;
  s.closed = true;
  s.heartbeatInterval.cancel();
  s.openingLimit.cancel();
  s.watch.stop();
  if (s.reconnectTimer != 0) s.services.clock.cancel(std::exchange(s.reconnectTimer, 0));
  if (auto link = std::move(s.link)) {
    link->client.reset();
    link->opened.reject(std::make_exception_ptr(Error("CLOSED")));
  }
  if (s.ws) s.ws->close();
  s.lateReplies.clear();
  auto pending = std::exchange(s.pending, {});
  for (auto& [reqId, entry] : pending) {
    s.services.clock.cancel(entry.timeout);
    entry.fail(std::make_exception_ptr(Error("CLOSED")));
  }
}

std::vector<double> BrokerClient::tickHistory() const {
  auto history = state_->ticks.history();
  return {history.begin(), history.end()};
}

bool BrokerClient::isOpen() const { return state_->ws && state_->ws->isOpen(); }

const std::string& BrokerClient::accountId() const { return state_->accountId; }

const std::string& BrokerClient::accountType() const { return state_->accountType; }

const std::string& BrokerClient::appId() const { return state_->appId; }

void BrokerClient::report(const std::string& status) {
  auto& s = *state_;
  if (s.closed) return;
  if (auto callback = s.onStatusChange)
    callGuarded("The status callback", [&] { callback(status); });
}

std::string BrokerClient::withoutOwnSecrets(std::string_view text, std::string_view address) const {
  std::string result(text);
  auto hide = [&result](std::string_view secret) {
    if (secret.empty()) return;
    for (auto at = result.find(secret); at != std::string::npos; at = result.find(secret, at)) {
      result.replace(at, secret.size(), "<redacted>");
      at += std::string_view("<redacted>").size();
    }
  };
  hide(state_->token);
  hide(address);
  return result;
}

std::string BrokerClient::redact(std::string_view text, std::string_view address) const {
  return platform::redactSecrets(withoutOwnSecrets(text, address));
}

}  // namespace nalvor::broker
