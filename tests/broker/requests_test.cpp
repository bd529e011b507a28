// Requests and replies, the streams' dispatch, and the heartbeat.
#include <gmock/gmock.h>

#include "broker_fixture.h"
#include "platform/log.h"

namespace nalvor::broker {
namespace {

using namespace std::chrono_literals;
using fixture::BrokerTest;
using fixture::pong;
using Quotes = std::vector<double>;

Json tick(double quote) {
  return {{"msg_type", "tick"}, {"tick", {{"quote", quote}, {"symbol", "R_100"}}}};
}

TEST_F(BrokerTest, SendBeforeConnectFailsAtOnceAndUsesNoNumber) {
  auto early = start(client->send({{"ping", 1}}));
  EXPECT_EQ(early->error, "WS_NOT_OPEN");
  connectOpen();
  start(client->send({{"ping", 1}}));
  EXPECT_EQ(socket().frames, (std::vector<std::string>{R"({"ping":1,"req_id":1})"}));
}

TEST_F(BrokerTest, RequestsAreNumberedInOrderWithReqIdLastAndRepliesFindTheirRequest) {
  connectOpen();
  Json first = {{"ticks", "R_10"}, {"subscribe", 1}};
  Json second = {{"req_id", 99}, {"proposal", 1}, {"amount", jsonNumber(2.1 * 2.1 * 2.1)}};
  auto a = start(client->send(first));
  auto b = start(client->send(second));
  // A request that cannot be written uses no number.
  EXPECT_FALSE(start(client->send(Json()))->error.empty());
  auto c = start(client->send({{"balance", 1}}));
  EXPECT_EQ(socket().frames, (std::vector<std::string>{
                                 R"({"ticks":"R_10","subscribe":1,"req_id":1})",
                                 R"({"proposal":1,"amount":9.261000000000001,"req_id":2})",
                                 R"({"balance":1,"req_id":3})",
                             }));

  receive({{"msg_type", "balance"}, {"req_id", 3}, {"n", "c"}});
  receive({{"msg_type", "tick"}, {"req_id", 1}, {"n", "a"}});
  EXPECT_FALSE(b->finished);
  // A reply that carries an error is a reply all the same.
  Json refused = {{"error", {{"code", "InputValidationFailed"}, {"message", "no"}}},
                  {"msg_type", "proposal"},
                  {"req_id", 2}};
  receive(refused);
  EXPECT_EQ(a->value.at("n"), "a");
  EXPECT_EQ(b->value, refused);
  EXPECT_EQ(c->value.at("n"), "c");
}

TEST_F(BrokerTest, NoReplyWithinTenSecondsIsATimeoutAndTheLateReplyIsOnlyDispatched) {
  connectOpen();
  Quotes last;
  start(client->subscribeTicks(
      "R_100", [&](std::span<const double> q) { last.assign(q.begin(), q.end()); }));
  reply(tick(1));
  auto waiting = start(client->send({{"ticks_history", "R_100"}}));
  clock.advance(9999ms);
  EXPECT_FALSE(waiting->finished);
  clock.advance(1ms);
  EXPECT_EQ(waiting->error, "TIMEOUT");

  auto next = start(client->send({{"ping", 1}}));
  auto late = tick(2);
  late["req_id"] = 2;
  receive(late);
  EXPECT_EQ(last, (Quotes{1, 2}));
  EXPECT_EQ(waiting->error, "TIMEOUT");
  EXPECT_FALSE(next->finished);
  reply({{"msg_type", "ping"}});
  EXPECT_TRUE(next->succeeded());
  EXPECT_EQ(next->value.at("req_id"), 3);
}

TEST_F(BrokerTest, FramesThatCannotBeReadAreDroppedAndTheClientGoesOn) {
  struct Case {
    const char* frame;
    bool logged;
  } cases[] = {
      {"not json", true},
      {"", true},
      {"{\"msg_type\":\"tick\",", true},
      {"{\"a\":\"\xff\"}", true},
      {R"({"msg_type":"tick","tick":{"quote":1e999}})", true},  // a number the reader cannot hold
      {"[1,2]", false},
      {"7", false},
      {"\"text\"", false},
      {"null", false},
      {R"({"msg_type":"tick"})", false},
      {R"({"msg_type":"tick","tick":5})", false},
      {R"({"msg_type":"tick","tick":{"quote":"abc"}})", false},
      {R"({"msg_type":"tick","tick":{}})", false},
      {R"({"msg_type":"balance","balance":5})", false},
      {R"({"msg_type":"balance","balance":{"currency":"USD"}})", false},
      {R"({"msg_type":"proposal_open_contract"})", false},
      {R"({"msg_type":"proposal_open_contract","proposal_open_contract":{}})", false},
      {R"({"msg_type":7,"tick":{"quote":1}})", false},
      {R"({"req_id":999,"msg_type":"ping"})", false},
      {R"({"req_id":"1","msg_type":"ping"})", false},
      {R"({"req_id":0,"msg_type":"ping"})", false},
      {R"({"req_id":1.5,"msg_type":"ping"})", false},
  };
  connectOpen();
  int calls = 0;
  start(client->subscribeTicks("R_100", [&](std::span<const double>) { ++calls; }));
  start(client->subscribeBalance([&](double, const std::string&) { ++calls; }));
  start(client->subscribeContract(Json::object(), [&](const broker::ContractUpdate&) { ++calls; }));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    auto waiting = start(client->send({{"ping", 1}}));
    platform::LogCapture logCapture;
    socket().receive(c.frame);
    clock.settle();
    auto log = logCapture.text();
    EXPECT_EQ(log.find("unreadable frame") != std::string::npos, c.logged) << log;
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(waiting->finished);
    reply({{"msg_type", "ping"}});
    EXPECT_TRUE(waiting->succeeded());
  }
  EXPECT_TRUE(client->tickHistory().empty());
}

TEST_F(BrokerTest, ATickReplyReachesTheCallbackBeforeTheSubscriptionCompletes) {
  connectOpen();
  std::vector<std::string> order;
  auto subscribe = [&]() -> boost::asio::awaitable<void> {
    // Made outside the co_await: g++ 12 destroys temporary arguments inside one twice.
    auto subscription = client->subscribeTicks("R_100", [&](std::span<const double> q) {
      order.push_back("tick " + std::to_string(q.size()));
    });
    co_await std::move(subscription);
    order.push_back("subscribed");
  };
  auto subscribed = start(subscribe());
  auto first = tick(5);
  first["req_id"] = 1;
  receive(first);
  EXPECT_TRUE(subscribed->succeeded());
  EXPECT_EQ(order, (std::vector<std::string>{"tick 1", "subscribed"}));
}

TEST_F(BrokerTest, BalanceMessagesReachTheBalanceCallback) {
  connectOpen();
  std::vector<std::pair<double, std::string>> balances;
  auto subscribed = start(client->subscribeBalance(
      [&](double b, const std::string& c) { balances.emplace_back(b, c); }));
  reply({{"msg_type", "balance"}, {"balance", {{"balance", "9650.74"}, {"currency", "USD"}}}});
  receive({{"msg_type", "balance"}, {"balance", {{"balance", 9640.74}, {"currency", "USD"}}}});
  receive({{"msg_type", "balance"}, {"balance", {{"balance", 0}}}});
  EXPECT_TRUE(subscribed->succeeded());
  EXPECT_EQ(balances, (std::vector<std::pair<double, std::string>>{
                          {9650.74, "USD"}, {9640.74, "USD"}, {0, ""}}));
}

TEST_F(BrokerTest, EachSubscribeReplacesTheCallbackOfItsKindEvenWhenItsRequestFails) {
  std::vector<std::string> calls;
  auto early = start(client->subscribeBalance(
      [&](double, const std::string&) { calls.push_back("early balance"); }));
  EXPECT_EQ(early->error, "WS_NOT_OPEN");
  connectOpen();
  receive({{"msg_type", "balance"}, {"balance", {{"balance", 1}}}});

  start(client->subscribeTicks("R_100",
                               [&](std::span<const double>) { calls.push_back("ticks A"); }));
  start(client->subscribeTicks("R_100",
                               [&](std::span<const double>) { calls.push_back("ticks B"); }));
  start(
      client->subscribeBalance([&](double, const std::string&) { calls.push_back("balance B"); }));
  receive(tick(1));
  receive({{"msg_type", "balance"}, {"balance", {{"balance", 2}}}});
  EXPECT_EQ(calls, (std::vector<std::string>{"early balance", "ticks B", "balance B"}));
}

TEST_F(BrokerTest, AFailingCallbackIsLoggedAndTheClientGoesOn) {
  connectOpen();
  int ticks = 0;
  start(client->subscribeTicks("R_100", [&](std::span<const double>) {
    ++ticks;
    throw std::runtime_error("chart broke");
  }));
  platform::LogCapture logCapture;
  receive(tick(1));
  EXPECT_THAT(logCapture.text(), ::testing::HasSubstr("chart broke"));
  auto waiting = start(client->send({{"ping", 1}}));
  reply({{"msg_type", "ping"}});
  EXPECT_TRUE(waiting->succeeded());
  EXPECT_EQ(ticks, 1);
}

TEST_F(BrokerTest, TheHeartbeatGoesOutEveryThirtySecondsOnlyWhileOpen) {
  connectOpen();
  const std::string ping = R"({"ping":1})";
  clock.advance(29999ms);
  EXPECT_TRUE(socket().frames.empty());
  clock.advance(1ms);
  EXPECT_EQ(socket().frames, (std::vector<std::string>{ping}));
  // Answered, or the connection would be renewed five seconds on.
  receive(pong());
  clock.advance(15s);
  // Starting it again replaces the running timer: one heartbeat, 30 s from now.
  client->startHeartbeat();
  clock.advance(29999ms);
  EXPECT_EQ(socket().frames.size(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(socket().frames, (std::vector<std::string>{ping, ping}));

  // The heartbeat takes no number.
  start(client->send({{"time", 1}}));
  EXPECT_EQ(socket().frames.back(), R"({"time":1,"req_id":1})");

  // While the connection is down (the next one stuck in its account lookup) nothing is written.
  http.holding = true;
  auto& dropped = socket();
  dropped.drop();
  clock.advance(5min);
  EXPECT_EQ(dropped.frames.size(), 3u);
  EXPECT_EQ(dropped.sendsWhileNotOpen, 0);
}

}  // namespace
}  // namespace nalvor::broker
