#pragma once
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "broker/broker_client.h"
#include "fake_network.h"
#include "outcome.h"
#include "platform/clock.h"

// The broker client on the shared fakes of its network, driven by the test in virtual time.
namespace nalvor::broker::fixture {

inline const std::string kToken = "pat-Secret-Token-4711";
inline const std::string kAppId = "12345";
inline const std::string& kRestBase = support::kFakeRestBase;

using support::answer;
using support::FakeHttp;
using support::FakeSocket;
using support::FakeSockets;
using support::transportFailure;

// The broker's answer to the heartbeat, which carries no request number.
inline Json pong() { return {{"msg_type", "ping"}, {"ping", "pong"}}; }

// The connection statuses a client reported, in order.
using Statuses = std::vector<std::string>;

class BrokerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (client) client->close();
    answerHeldRequests();
    clock.settle();
  }

  // Lets requests that a test held go on, so no operation stays suspended for ever.
  void answerHeldRequests() {
    auto held = std::exchange(http.held, {});
    for (auto& done : held) done(transportFailure("answered at the end of the test"));
    clock.settle();
  }

  // Closes the client and starts over with a fresh one and fresh fakes' records.
  void freshClient(std::string token = kToken, std::string appId = kAppId) {
    client->close();
    answerHeldRequests();
    client = BrokerClient::create({clock, http, sockets, kRestBase, [this] { return jitter; }},
                                  std::move(token), std::move(appId));
    http.requests.clear();
    http.accountAnswers.clear();
    http.addressAnswers.clear();
    sockets.created.clear();
    sockets.refusal.clear();
    statuses.clear();
  }

  // Starts an operation on the event loop and lets it run as far as it can without moving time.
  template <class T>
  std::shared_ptr<Outcome> start(boost::asio::awaitable<T> operation) {
    auto outcome = startOn(io, std::move(operation));
    clock.settle();
    return outcome;
  }

  std::shared_ptr<Outcome> startConnect(const std::string& accountType = "demo") {
    return start(
        client->connect(accountType, [this](const std::string& s) { statuses.push_back(s); }));
  }

  // Connects and opens the socket; the statuses are cleared afterwards.
  void connectOpen() {
    auto connected = startConnect();
    ASSERT_FALSE(sockets.created.empty());
    socket().accept();
    clock.settle();
    ASSERT_TRUE(connected->succeeded()) << connected->error;
    statuses.clear();
  }

  FakeSocket& socket() { return sockets.newest(); }

  void receive(const Json& message) {
    socket().receive(message.dump());
    clock.settle();
  }

  // Replies to the most recent request on the current socket with `members` and its req_id.
  void reply(Json members) {
    members["req_id"] = Json::parse(socket().frames.back()).at("req_id");
    receive(members);
  }

  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  FakeHttp http{io};
  FakeSockets sockets;
  double jitter = 0;
  std::shared_ptr<BrokerClient> client = BrokerClient::create(
      {clock, http, sockets, kRestBase, [this] { return jitter; }}, kToken, kAppId);
  Statuses statuses;
};

}  // namespace nalvor::broker::fixture
