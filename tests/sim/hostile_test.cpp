// Peers that send garbage at every layer: none of them may take the simulator down or stop it
// from serving the next honest client.
#include <gtest/gtest.h>

#include <random>

#include "loopback_client.h"
#include "sim/simulator.h"

namespace nalvor::sim {
namespace {

using simtest::Json;
using simtest::WsClient;
using namespace std::chrono_literals;

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatorOptions options;
    options.paused = true;
    options.exchange.rateLimits = false;
    sim = std::make_unique<Simulator>(options);
    sim->start();
  }

  void expectServing() {
    EXPECT_EQ(simtest::httpsRequest(sim->port(), sim->caPem(), "GET", "/v1/health").status, 200);
    WsClient client(sim->caPem());
    ASSERT_EQ(client.open(sim->port(), "/trading/v1/options/ws/public"), 101);
    EXPECT_EQ(client.call({{"ping", 1}, {"req_id", 1}})["ping"], "pong");
  }

  std::unique_ptr<WsClient> trading() {
    auto reply = simtest::httpsRequest(sim->port(), sim->caPem(), "POST",
                                       "/trading/v1/options/accounts/DOT90004580/otp",
                                       {{"Authorization", "Bearer t"}, {"Deriv-App-ID", "1"}});
    auto client = std::make_unique<WsClient>(sim->caPem());
    EXPECT_EQ(client->open(reply.json()["data"]["url"].get<std::string>()), 101);
    return client;
  }

  std::unique_ptr<Simulator> sim;
};

TEST_F(Hostile, GarbageBelowTheWebSocketEndsOnlyItsOwnConnection) {
  const auto port = sim->port();
  const auto& ca = sim->caPem();
  simtest::rawTcp(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  simtest::rawTcp(port, std::string(200000, '\xff'));
  static constexpr char kBrokenHello[] = "\x16\x03\x01\x00\x05hello";
  simtest::rawTcp(port, std::string(kBrokenHello, sizeof kBrokenHello - 1));
  static constexpr char kNotHttp[] = "\x00\x01\x02 not http\r\n\r\n";
  simtest::rawTls(port, ca, std::string(kNotHttp, sizeof kNotHttp - 1));
  simtest::rawTls(
      port, ca,
      "GET /v1/health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'a') + "\r\n\r\n");
  simtest::rawTls(port, ca,
                  "POST /v1/health HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\nabc");
  simtest::rawTls(port, ca,
                  "GET /trading/v1/options/ws/public HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\n\r\n");
  auto answered = simtest::rawTls(port, ca, "BREW /coffee HTTP/1.1\r\nHost: x\r\n\r\n", 300ms);
  EXPECT_EQ(answered.rfind("HTTP/1.1 404", 0), 0u) << answered;
  // Connections that never finish their handshake.
  for (int i = 0; i < 50; ++i) simtest::rawTcp(port, "", 1ms);
  expectServing();
}

TEST_F(Hostile, BadFramesGetErrorsOrCloseTheirConnection) {
  {
    WsClient huge(sim->caPem());
    ASSERT_EQ(huge.open(sim->port(), "/trading/v1/options/ws/public"), 101);
    try {
      huge.send(std::string(1 << 20, 'x'));
    } catch (const std::exception&) {
      // The server may cut the connection before the whole frame is written.
    }
    EXPECT_TRUE(huge.ended(2s)) << "a frame over the size limit closes the connection";
  }
  {
    WsClient badText(sim->caPem());
    ASSERT_EQ(badText.open(sim->port(), "/trading/v1/options/ws/public"), 101);
    badText.send(std::string("{\"ping\":\"\xc3\x28\"}"));
    EXPECT_TRUE(badText.ended(2s)) << "text that is not UTF-8 closes the connection";
  }

  auto client = trading();
  const std::vector<std::string> hostile = {
      "",
      "null",
      "[]",
      "\"text\"",
      "42",
      "{",
      "}",
      "{\"ping\":1,}",
      std::string(60000, '['),
      "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
      R"({"ping":"1"})",
      R"({"ping":1e400})",
      R"({"time":null})",
      R"({"ticks":[]})",
      R"({"ticks":[1,2]})",
      R"({"ticks":{"R_100":1}})",
      R"({"ticks":"R_100","subscribe":2})",
      R"({"balance":"1"})",
      R"({"proposal":1,"amount":1e308,"basis":"stake","contract_type":"CALL","currency":"USD","duration":5,"duration_unit":"t","underlying_symbol":"R_100"})",
      R"({"proposal":1,"amount":-1,"basis":"stake","contract_type":"CALL","currency":"USD","duration":5,"duration_unit":"t","underlying_symbol":"R_100"})",
      R"({"proposal":1,"amount":1,"basis":"stake","contract_type":"CALL","currency":"USD","duration":18446744073709551615,"duration_unit":"t","underlying_symbol":"R_100"})",
      R"({"proposal":1,"amount":1,"basis":"stake","contract_type":null,"currency":"USD","duration":5,"duration_unit":"t","underlying_symbol":"R_100"})",
      R"({"buy":5,"price":1})",
      R"({"buy":"","price":1})",
      R"({"buy":"x","price":"1"})",
      R"({"buy":"1","price":1,"parameters":"none"})",
      R"({"buy":"1","price":1,"parameters":{}})",
      R"({"proposal_open_contract":1,"contract_id":"abc"})",
      R"({"proposal_open_contract":1,"contract_id":-1})",
      R"({"proposal_open_contract":1,"contract_id":1e300})",
      R"({"portfolio":1,"contract_type":"CALL"})",
      R"({"forget":5})",
      R"({"forget":"short"})",
      R"({"forget_all":5})",
      R"({"forget_all":["x"]})",
      R"({"transaction":1})",
      R"({"sell":1.5,"price":1})",
      R"({"sell":1,"price":-1})",
      R"({"ping":1,"passthrough":[1]})",
      R"({"ping":1,"req_id":-1.5})",
      R"({"authorize":"token"})",
      R"({"__proto__":{"ping":1}})"};
  for (const auto& text : hostile) {
    client->send(text);
    auto reply = client->receive(2s);
    ASSERT_TRUE(reply.has_value()) << "no answer to " << text.substr(0, 80);
    auto message = Json::parse(*reply);
    EXPECT_TRUE(message.contains("error")) << text.substr(0, 80) << " -> " << *reply;
    EXPECT_TRUE(message["msg_type"].is_string());
  }
  client->sendBinary(std::string("\x00\xff\x10", 3));
  EXPECT_TRUE(client->next().contains("error"));

  // Mutations of honest requests, drawn from a fixed seed: each gets an answer or none, never a
  // crash, and the connection keeps answering.
  const std::vector<std::string> honest = {
      R"({"proposal":1,"amount":1,"basis":"stake","contract_type":"CALL","currency":"USD","duration":5,"duration_unit":"t","underlying_symbol":"R_100","req_id":1})",
      R"({"proposal_open_contract":1,"subscribe":1,"req_id":2})",
      R"({"ticks":["R_10","R_50"],"subscribe":1,"req_id":3})",
      R"({"forget_all":["ticks","proposal_open_contract"],"req_id":4})"};
  std::mt19937 random(1234);
  for (int i = 0; i < 400; ++i) {
    std::string text = honest[random() % honest.size()];
    for (int flips = 1 + random() % 4; flips > 0; --flips) {
      text[random() % text.size()] = static_cast<char>(32 + random() % 95);
    }
    client->send(text);
  }
  client->drain(300ms);
  EXPECT_EQ(client->call({{"ping", 1}, {"req_id", 99}})["ping"], "pong");
  expectServing();
}

}  // namespace
}  // namespace nalvor::sim
