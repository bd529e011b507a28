// Drops, reconnection with renewal and backoff, closing, and how long a client lives.
#include <gmock/gmock.h>

#include "broker/broker_error.h"
#include "broker_fixture.h"
#include "platform/log.h"

namespace nalvor::broker {
namespace {

using namespace std::chrono_literals;
using namespace fixture;

Statuses reconnected() { return {"Fetching Account...", "Opening WebSocket...", "Connected"}; }

Json contractUpdate(Json members) {
  return {{"msg_type", "proposal_open_contract"}, {"proposal_open_contract", std::move(members)}};
}

TEST_F(BrokerTest, ADroppedSocketIsReplacedTwoSecondsLaterAndNumberingGoesOn) {
  connectOpen();
  auto first = start(client->send({{"ping", 1}}));
  reply({{"msg_type", "ping"}});
  auto second = start(client->send({{"ping", 1}}));
  reply({{"msg_type", "ping"}});
  ASSERT_TRUE(first->succeeded() && second->succeeded());

  platform::LogCapture logCapture;
  socket().drop();
  EXPECT_EQ(statuses, (Statuses{"Reconnecting..."}));
  EXPECT_FALSE(client->isOpen());
  clock.advance(1999ms);
  EXPECT_EQ(http.requests.size(), 2u);
  clock.advance(1ms);
  EXPECT_THAT(logCapture.text(), ::testing::HasSubstr("Reconnecting to Deriv..."));
  ASSERT_EQ(http.requests.size(), 4u);
  ASSERT_EQ(sockets.created.size(), 2u);
  EXPECT_EQ(socket().url, FakeHttp::address(2));
  socket().accept();
  clock.settle();
  EXPECT_EQ(statuses, (Statuses{"Reconnecting...", "Fetching Account...", "Opening WebSocket...",
                                "Connected"}));

  auto third = start(client->send({{"ping", 1}}));
  EXPECT_EQ(socket().frames.back(), R"({"ping":1,"req_id":3})");
}

TEST_F(BrokerTest, TheReconnectedCallbackComesWithEachReopenedSocketNotTheFirst) {
  int reconnected = 0;
  client->setReconnectedCallback([&] { ++reconnected; });
  connectOpen();
  EXPECT_EQ(reconnected, 0);
  for (int drop = 1; drop <= 2; ++drop) {
    socket().drop();
    clock.advance(2s);
    socket().accept();
    clock.settle();
    EXPECT_EQ(reconnected, drop);
  }
}

TEST_F(BrokerTest, RequestsWaitingAtADropFailWithTimeoutTenSecondsAfterTheyWereSent) {
  connectOpen();
  auto waiting = start(client->send({{"ping", 1}}));
  clock.advance(5s);
  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.advance(2999ms);
  EXPECT_FALSE(waiting->finished);
  clock.advance(1ms);
  EXPECT_EQ(waiting->error, "TIMEOUT");
}

TEST_F(BrokerTest, AReconnectedSocketRenewsBalanceTicksAndUnfinishedContracts) {
  connectOpen();
  std::vector<std::pair<double, std::string>> balances;
  std::vector<std::vector<double>> ticks;
  std::map<int, std::vector<broker::ContractUpdate>> updates;
  auto follow = [&](int id) {
    return start(client->subscribeContract(
        id, [&updates, id](const broker::ContractUpdate& u) { updates[id].push_back(u); }));
  };

  start(client->subscribeBalance(
      [&](double b, const std::string& c) { balances.emplace_back(b, c); }));
  reply({{"msg_type", "balance"}, {"balance", {{"balance", 100}, {"currency", "USD"}}}});
  start(client->subscribeTicks(
      "R_10", [&](std::span<const double> h) { ticks.emplace_back(h.begin(), h.end()); }));
  reply({{"msg_type", "tick"}, {"tick", {{"quote", 1.5}}}});
  start(client->subscribeTicks(
      "R_50", [&](std::span<const double> h) { ticks.emplace_back(h.begin(), h.end()); }));
  reply({{"msg_type", "tick"}, {"tick", {{"quote", 2.5}}}});
  follow(111);
  reply(contractUpdate({{"contract_id", 111}, {"status", "open"}, {"is_sold", 0}}));
  follow(222);
  reply(contractUpdate({{"contract_id", 222}, {"status", "won"}, {"is_sold", 1}}));
  follow(333);
  reply(contractUpdate({{"contract_id", 333}, {"status", nullptr}, {"is_sold", 1}}));
  follow(444);
  // The result at expiry, before the sale: still unfinished.
  reply(contractUpdate(
      {{"contract_id", 444}, {"status", "lost"}, {"is_expired", 1}, {"is_sold", 0}}));
  follow(555);
  reply(contractUpdate({{"contract_id", 555}, {"status", "lost"}, {"is_sold", "1"}}));
  // A contract whose subscription reply carried no update yet is followed all the same.
  follow(666);
  reply({{"msg_type", "proposal_open_contract"}});

  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();

  EXPECT_EQ(socket().frames,
            (std::vector<std::string>{
                R"({"balance":1,"subscribe":1,"req_id":10})",
                R"({"ticks":"R_50","subscribe":1,"req_id":11})",
                R"({"proposal_open_contract":1,"contract_id":111,"subscribe":1,"req_id":12})",
                R"({"proposal_open_contract":1,"contract_id":444,"subscribe":1,"req_id":13})",
                R"({"proposal_open_contract":1,"contract_id":666,"subscribe":1,"req_id":14})",
            }));

  // The renewed streams reach the callbacks set before the drop; the history of the symbol
  // followed last carries on.
  receive({{"msg_type", "balance"},
           {"balance", {{"balance", 99}, {"currency", "USD"}}},
           {"req_id", 10}});
  receive({{"msg_type", "tick"}, {"tick", {{"quote", 3.5}}}, {"req_id", 11}});
  receive(contractUpdate({{"contract_id", 111}, {"status", "won"}, {"is_sold", 1}}));
  receive(contractUpdate({{"contract_id", 444}, {"status", "lost"}, {"is_sold", 1}}));
  EXPECT_EQ(balances.back(), (std::pair<double, std::string>{99, "USD"}));
  EXPECT_EQ(ticks.back(), (std::vector<double>{2.5, 3.5}));
  ASSERT_EQ(updates[111].size(), 2u);
  EXPECT_EQ(updates[111].back().status, "won");

  // Once sold, a contract is not renewed again.
  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();
  ASSERT_EQ(socket().frames.size(), 3u);
  EXPECT_EQ(socket().frames[2],
            R"({"proposal_open_contract":1,"contract_id":666,"subscribe":1,"req_id":17})");
}

TEST_F(BrokerTest, AContractSubscribedWhileNotOpenIsFollowedOnceASocketOpens) {
  std::vector<broker::ContractUpdate> updates;
  auto early = start(client->subscribeContract(
      79944933588, [&](const broker::ContractUpdate& u) { updates.push_back(u); }));
  EXPECT_EQ(early->error, "WS_NOT_OPEN");
  connectOpen();
  EXPECT_EQ(
      socket().frames,
      (std::vector<std::string>{
          R"({"proposal_open_contract":1,"contract_id":79944933588,"subscribe":1,"req_id":1})"}));
  reply(contractUpdate({{"contract_id", 79944933588}, {"status", "open"}}));
  EXPECT_EQ(updates.size(), 1u);
}

TEST_F(BrokerTest, ARenewalTheBrokerRefusesIsLogged) {
  connectOpen();
  start(client->subscribeTicks("R_10", [](std::span<const double>) {}));
  reply({{"msg_type", "tick"}});
  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();
  platform::LogCapture logCapture;
  reply({{"msg_type", "tick"}, {"error", {{"code", "MarketIsClosed"}, {"message", "closed"}}}});
  EXPECT_THAT(logCapture.text(), ::testing::AllOf(::testing::HasSubstr("not renewed"),
                                                  ::testing::HasSubstr("closed")));
}

TEST_F(BrokerTest, FailedReconnectionsBackOffUpToAMinuteAndASuccessResetsTheDelay) {
  connectOpen();
  const std::vector<std::chrono::milliseconds> delays{2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (std::size_t i = 0; i < delays.size(); ++i) http.accountAnswers.push_back(answer(500, ""));
  socket().drop();

  for (auto delay : delays) {
    SCOPED_TRACE(delay.count());
    auto requests = http.requests.size();
    statuses.clear();
    clock.advance(delay - 1ms);
    EXPECT_EQ(http.requests.size(), requests);
    clock.advance(1ms);
    EXPECT_EQ(http.requests.size(), requests + 1);
    EXPECT_EQ(statuses, (Statuses{"Fetching Account...", "Disconnected", "Reconnecting..."}));
  }
  statuses.clear();
  clock.advance(60s);
  socket().accept();
  clock.settle();
  EXPECT_EQ(statuses, reconnected());

  socket().drop();
  auto requests = http.requests.size();
  clock.advance(2s);
  EXPECT_EQ(http.requests.size(), requests + 2);
}

TEST_F(BrokerTest, JitterShortensEachReconnectionDelayByUpToAQuarter) {
  connectOpen();
  jitter = 0.5;
  http.accountAnswers.push_back(answer(500, ""));
  socket().drop();
  clock.advance(1749ms);
  EXPECT_EQ(http.requests.size(), 2u);
  clock.advance(1ms);
  EXPECT_EQ(http.requests.size(), 3u);
  clock.advance(3499ms);
  EXPECT_EQ(http.requests.size(), 3u);
  clock.advance(1ms);
  EXPECT_EQ(http.requests.size(), 5u);
}

TEST_F(BrokerTest, EveryKindOfFailedReconnectionIsRetried) {
  struct Case {
    const char* situation;
    std::optional<platform::HttpResult> accounts;
    std::optional<platform::HttpResult> address;
    std::string refusal;
    bool socketFails;
    Statuses reports;
  } cases[] = {
      {"account list refused",
       answer(500, ""),
       {},
       "",
       false,
       {"Fetching Account...", "Disconnected", "Reconnecting..."}},
      {"account list unreachable",
       transportFailure("Could not connect"),
       {},
       "",
       false,
       {"Fetching Account...", "Disconnected", "Reconnecting..."}},
      {"address refused",
       {},
       answer(500, ""),
       "",
       false,
       {"Fetching Account...", "Opening WebSocket...", "Disconnected", "Reconnecting..."}},
      {"no address",
       {},
       answer(200, "{}"),
       "",
       false,
       {"Fetching Account...", "Opening WebSocket...", "Disconnected", "Reconnecting..."}},
      {"plain ws address",
       {},
       answer(200, R"({"data":{"url":"ws://broker.test/ws"}})"),
       "",
       false,
       {"Fetching Account...", "Opening WebSocket...", "Disconnected", "Reconnecting..."}},
      {"address refused by the socket client",
       {},
       {},
       "malformed",
       false,
       {"Fetching Account...", "Opening WebSocket...", "Disconnected", "Reconnecting..."}},
      {"socket fails before opening",
       {},
       {},
       "",
       true,
       {"Fetching Account...", "Opening WebSocket...", "Disconnected", "Reconnecting..."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    freshClient();
    connectOpen();
    if (c.accounts) http.accountAnswers.push_back(*c.accounts);
    if (c.address) http.addressAnswers.push_back(*c.address);
    sockets.refusal = c.refusal;
    socket().drop();
    statuses.clear();
    platform::LogCapture logCapture;
    clock.advance(2s);
    if (c.socketFails) socket().fail("handshake refused");
    clock.settle();
    EXPECT_THAT(logCapture.text(), ::testing::HasSubstr("Reconnection to Deriv failed"));
    EXPECT_EQ(statuses, c.reports);

    sockets.refusal.clear();
    statuses.clear();
    auto created = sockets.created.size();
    clock.advance(4s);
    ASSERT_EQ(sockets.created.size(), created + 1);
    socket().accept();
    clock.settle();
    EXPECT_EQ(statuses, reconnected());
  }
}

// A broker that takes a REST request and never answers it: during a reconnection, the step runs
// out after ten seconds and is a failed attempt like any other.
TEST_F(BrokerTest, AnUnansweredRestStepDuringAReconnectionIsRetriedWithBackoff) {
  connectOpen();
  http.holding = true;
  socket().drop();
  statuses.clear();
  clock.advance(2s);
  EXPECT_EQ(statuses, (Statuses{"Fetching Account..."}));
  clock.advance(10s);
  EXPECT_EQ(statuses, (Statuses{"Fetching Account...", "Disconnected", "Reconnecting..."}));

  http.holding = false;
  statuses.clear();
  auto created = sockets.created.size();
  clock.advance(4s);
  ASSERT_EQ(sockets.created.size(), created + 1);
  socket().accept();
  clock.settle();
  EXPECT_EQ(statuses, reconnected());
  // The abandoned lookup's late answer changes nothing.
  answerHeldRequests();
  EXPECT_EQ(statuses, reconnected());
  EXPECT_TRUE(client->isOpen());
}

TEST_F(BrokerTest, AFirstSocketThatCannotOpenFailsTheConnectAndStartsTheCycle) {
  auto connected = startConnect();
  socket().fail("connection refused");
  clock.settle();
  EXPECT_EQ(connected->error, "WS_ERROR");
  EXPECT_EQ(statuses, (Statuses{"Fetching Account...", "Opening WebSocket...", "Disconnected",
                                "Reconnecting..."}));
  clock.advance(2s);
  EXPECT_EQ(statuses.back(), "Opening WebSocket...");
  EXPECT_EQ(sockets.created.size(), 2u);
}

// A socket that neither opens nor fails is given up after ten seconds, whether it is the first
// connect's or a reconnection's, and the cycle goes on with the next attempt.
TEST_F(BrokerTest, ASocketThatNeverOpensIsAbandonedAfterTenSecondsAndRetried) {
  auto connected = startConnect();
  clock.advance(9999ms);
  EXPECT_FALSE(connected->finished);
  clock.advance(1ms);
  EXPECT_EQ(connected->error, "TIMEOUT");
  EXPECT_EQ(statuses, (Statuses{"Fetching Account...", "Opening WebSocket...", "Disconnected",
                                "Reconnecting..."}));
  EXPECT_TRUE(sockets.created.back()->closedByClient);

  statuses.clear();
  clock.advance(2s);
  ASSERT_EQ(sockets.created.size(), 2u);
  clock.advance(10s);
  EXPECT_EQ(statuses, (Statuses{"Fetching Account...", "Opening WebSocket...", "Disconnected",
                                "Reconnecting..."}));
  clock.advance(4s);
  ASSERT_EQ(sockets.created.size(), 3u);
  socket().accept();
  clock.settle();
  EXPECT_TRUE(client->isOpen());
  // The socket that did open is not abandoned when its opening limit would have run out.
  clock.advance(10s);
  EXPECT_TRUE(client->isOpen());
}

TEST_F(BrokerTest, ASocketThatClosesBeforeOpeningWithoutAnErrorFailsAsWell) {
  auto connected = startConnect();
  socket().drop();
  clock.settle();
  EXPECT_EQ(connected->error, "WS_ERROR");
  EXPECT_EQ(statuses.back(), "Reconnecting...");
}

TEST_F(BrokerTest, AnErrorOnAnOpenSocketActsOnlyThroughItsClose) {
  connectOpen();
  socket().handlers.onError("reset by peer");
  clock.settle();
  EXPECT_TRUE(statuses.empty());
  socket().drop();
  EXPECT_EQ(statuses, (Statuses{"Reconnecting..."}));
}

// close() at each moment of the client's life: whatever runs ends, nothing is reported after it,
// no timer stays and nothing keeps the client alive.
TEST_F(BrokerTest, CloseEndsEverythingAtAnyMoment) {
  enum class Moment {
    BeforeConnect,
    FetchingAccount,
    Opening,
    OpenWithRequest,
    WaitingToReconnect
  };
  struct Case {
    const char* situation;
    Moment moment;
    const char* connectOutcome;  // nullptr: connect completed before
    bool requestCut;
  } cases[] = {
      {"before connect", Moment::BeforeConnect, nullptr, false},
      {"fetching the account", Moment::FetchingAccount, "CLOSED", false},
      {"opening the socket", Moment::Opening, "CLOSED", false},
      {"open, a request waiting", Moment::OpenWithRequest, nullptr, true},
      {"waiting to reconnect", Moment::WaitingToReconnect, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    freshClient();
    std::shared_ptr<fixture::Outcome> connected;
    std::shared_ptr<fixture::Outcome> request;
    switch (c.moment) {
      case Moment::BeforeConnect:
        break;
      case Moment::FetchingAccount:
        http.holding = true;
        connected = startConnect();
        break;
      case Moment::Opening:
        connected = startConnect();
        break;
      case Moment::OpenWithRequest:
        connectOpen();
        request = start(client->send({{"ping", 1}}));
        break;
      case Moment::WaitingToReconnect:
        connectOpen();
        socket().drop();
        break;
    }
    auto reported = statuses;
    std::weak_ptr<BrokerClient> weak = client;

    client->close();
    http.holding = false;
    answerHeldRequests();
    clock.settle();

    if (c.connectOutcome) {
      EXPECT_EQ(connected->error, c.connectOutcome);
    }
    if (c.requestCut) {
      EXPECT_EQ(request->error, "CLOSED");
    }
    for (const auto& created : sockets.created) EXPECT_FALSE(created->isOpen());
    if (!sockets.created.empty() && c.moment != Moment::WaitingToReconnect) {
      EXPECT_TRUE(socket().closedByClient);
    }
    EXPECT_EQ(clock.pendingTimers(), 0u);
    auto requests = http.requests.size();
    clock.advance(10min);
    EXPECT_EQ(statuses, reported);
    EXPECT_EQ(http.requests.size(), requests);
    EXPECT_FALSE(client->isOpen());
    EXPECT_EQ(start(client->send({{"ping", 1}}))->error, "WS_NOT_OPEN");
    EXPECT_EQ(startConnect()->error, "CLOSED");
    EXPECT_EQ(statuses, reported);

    client.reset();
    EXPECT_TRUE(weak.expired());
    client = BrokerClient::create({clock, http, sockets, fixture::kRestBase, nullptr}, "t", "1");
  }
}

TEST_F(BrokerTest, AClientLetGoRunsOnWhileItsSocketOrATimerNeedsItUntilClosed) {
  connectOpen();
  std::vector<double> last;
  start(client->subscribeTicks(
      "R_100", [&](std::span<const double> h) { last.assign(h.begin(), h.end()); }));
  std::weak_ptr<BrokerClient> weak = client;
  client.reset();

  receive({{"msg_type", "tick"}, {"tick", {{"quote", 7}, {"symbol", "R_100"}}}});
  EXPECT_EQ(last, (std::vector<double>{7}));
  socket().drop();
  ASSERT_FALSE(weak.expired());
  clock.advance(2s);
  socket().accept();
  clock.settle();
  ASSERT_FALSE(weak.expired());
  EXPECT_EQ(statuses.back(), "Connected");

  weak.lock()->close();
  clock.settle();
  EXPECT_TRUE(weak.expired());
}

TEST_F(BrokerTest, AClientWhoseConnectFailedWithoutASocketIsGoneOnceLetGo) {
  http.accountAnswers.push_back(answer(401, ""));
  auto connected = startConnect();
  EXPECT_EQ(connected->error, "AUTH_FAILED");
  std::weak_ptr<BrokerClient> weak = client;
  client.reset();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace nalvor::broker
