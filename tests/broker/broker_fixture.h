#pragma once
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "broker/broker_client.h"
#include "outcome.h"
#include "platform/clock.h"
#include "platform/error.h"

// Fakes of the broker client's seams, driven by the test in virtual time.
namespace nalvor::broker::fixture {

inline const std::string kToken = "pat-Secret-Token-4711";
inline const std::string kAppId = "12345";
inline const std::string kRestBase = "https://broker.test";

inline platform::HttpResult answer(long status, std::string body) {
  return platform::HttpResult{platform::HttpResponse{status, std::move(body)}, {}};
}
inline platform::HttpResult transportFailure(std::string text) {
  return platform::HttpResult{std::nullopt, std::move(text)};
}

// Answers every request on the event loop, as the real client does. The account list and the
// one-time address have default answers (a demo and a real account; a fresh address each time);
// a test queues other answers, or holds requests to answer them itself.
class FakeHttp final : public platform::HttpClient {
 public:
  explicit FakeHttp(boost::asio::io_context& io) : io_(io) {}

  void request(platform::HttpRequest request, Callback done) override {
    requests.push_back(request);
    if (holding) {
      held.push_back(std::move(done));
      return;
    }
    auto result = respond(request);
    boost::asio::post(io_, [done = std::move(done), result] { done(result); });
  }

  platform::HttpResult respond(const platform::HttpRequest& request) {
    auto& queue = request.method == "GET" ? accountAnswers : addressAnswers;
    if (!queue.empty()) {
      auto result = queue.front();
      queue.pop_front();
      return result;
    }
    if (request.method == "GET") {
      return answer(200, R"({"data":[{"account_id":"ROT1","account_type":"real"},)"
                         R"({"account_id":"DOT1","account_type":"demo"}]})");
    }
    ++addressesIssued;
    return answer(200, R"({"data":{"url":")" + address(addressesIssued) + R"("}})");
  }

  static std::string address(int n) {
    return "wss://broker.test/trading/v1/options/ws/demo?otp=one-time-" + std::to_string(n);
  }

  std::vector<platform::HttpRequest> requests;
  std::deque<platform::HttpResult> accountAnswers;
  std::deque<platform::HttpResult> addressAnswers;
  int addressesIssued = 0;
  bool holding = false;
  std::vector<Callback> held;

 private:
  boost::asio::io_context& io_;
};

// A socket whose events the test triggers. It keeps its handlers for its whole life, the way a
// careless implementation might, so that a reference cycle through them would show.
class FakeSocket final : public platform::WebSocket {
 public:
  FakeSocket(std::string address, platform::WebSocketHandlers h)
      : url(std::move(address)), handlers(std::move(h)) {}

  bool isOpen() const override { return open_; }
  void send(std::string text) override {
    if (open_) {
      frames.push_back(std::move(text));
    } else {
      ++sendsWhileNotOpen;
    }
  }
  void close() override {
    open_ = false;
    closedByClient = true;
  }

  void accept() {
    ASSERT_FALSE(closedByClient);
    open_ = true;
    handlers.onOpen();
  }
  void receive(const std::string& text) {
    ASSERT_TRUE(open_);
    handlers.onMessage(text);
  }
  // A socket that cannot be opened, or an open one that ends with an error.
  void fail(const std::string& error) {
    ASSERT_FALSE(closedByClient);
    handlers.onError(error);
    open_ = false;
    handlers.onClose();
  }
  void drop() {
    ASSERT_FALSE(closedByClient);
    open_ = false;
    handlers.onClose();
  }

  std::vector<Json> sentJson() const {
    std::vector<Json> parsed;
    for (const auto& frame : frames) parsed.push_back(Json::parse(frame));
    return parsed;
  }

  std::string url;
  platform::WebSocketHandlers handlers;
  std::vector<std::string> frames;
  int sendsWhileNotOpen = 0;
  bool closedByClient = false;

 private:
  bool open_ = false;
};

class FakeSockets final : public platform::WebSocketFactory {
 public:
  std::shared_ptr<platform::WebSocket> open(const std::string& url,
                                            platform::WebSocketHandlers handlers) override {
    if (!refusal.empty()) throw Error(refusal + " " + url);
    auto socket = std::make_shared<FakeSocket>(url, std::move(handlers));
    created.push_back(socket);
    return socket;
  }
  std::string refusal;  // when set, every address is refused with this text and the address
  std::vector<std::shared_ptr<FakeSocket>> created;
};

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

  FakeSocket& socket() { return *sockets.created.back(); }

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
  std::vector<std::string> statuses;
};

}  // namespace nalvor::broker::fixture
