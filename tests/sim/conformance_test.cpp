// The simulator over the wire, as a client sees it: REST, the WebSocket upgrade, every call and
// stream, the contract lifecycle, and the faults tests can ask for.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "loopback_client.h"
#include "sim/control.h"
#include "sim/simulator.h"

namespace nalvor::sim {
namespace {

using simtest::Headers;
using simtest::HttpReply;
using simtest::Json;
using simtest::WsClient;
using namespace std::chrono_literals;

constexpr const char* kDemo = "DOT90004580";
constexpr const char* kReal = "ROT90004581";
// One second after a tick: ticks fall at ...800, ...802; purchases now enter at ...802.
constexpr std::int64_t kStartMs = 1767268801000;
constexpr std::int64_t kStartEpoch = kStartMs / 1000;

class Conformance : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatorOptions options;
    options.exchange.seed = 42;
    options.exchange.tokens = {"good-token"};
    options.startMs = kStartMs;
    options.paused = true;
    sim = std::make_unique<Simulator>(options);
    sim->start();
  }

  Headers auth() const {
    return {{"Authorization", "Bearer good-token"}, {"Deriv-App-ID", "1089"}};
  }

  HttpReply rest(const std::string& method, const std::string& target, const Headers& headers) {
    return simtest::httpsRequest(sim->port(), sim->caPem(), method, target, headers);
  }

  std::string otpUrl(const std::string& account = kDemo) {
    auto reply = rest("POST", "/trading/v1/options/accounts/" + account + "/otp", auth());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json()["data"]["url"];
  }

  std::unique_ptr<WsClient> trading(const std::string& account = kDemo) {
    auto client = std::make_unique<WsClient>(sim->caPem());
    EXPECT_EQ(client->open(otpUrl(account)), 101);
    return client;
  }

  static Json proposal(const std::string& type, double stake, int reqId,
                       const std::string& symbol = "R_100") {
    Json request = {{"proposal", 1},        {"amount", stake},
                    {"basis", "stake"},     {"contract_type", type},
                    {"currency", "USD"},    {"duration", 5},
                    {"duration_unit", "t"}, {"underlying_symbol", symbol},
                    {"req_id", reqId}};
    return request;
  }

  // Prices and buys one contract; returns the buy reply.
  static Json buy(WsClient& client, Json priced, int reqId) {
    auto quote = client.call(priced);
    EXPECT_FALSE(quote.contains("error")) << quote.dump();
    return client.call({{"buy", quote["proposal"]["id"]},
                        {"price", quote["proposal"]["ask_price"]},
                        {"req_id", reqId}});
  }

  std::unique_ptr<Simulator> sim;
};

TEST_F(Conformance, AccountListAnswersOnlyAuthenticatedCallers) {
  const std::string path = "/trading/v1/options/accounts?app_id=1089";
  auto listed = rest("GET", path, auth());
  ASSERT_EQ(listed.status, 200);
  auto body = listed.json();
  ASSERT_EQ(body["data"].size(), 2u);
  EXPECT_EQ(body["data"][0],
            Json::parse(R"({"account_id":"DOT90004580","account_type":"demo","balance":10000,
                           "currency":"USD","group":"row","status":"active"})"));
  EXPECT_EQ(body["data"][1]["account_type"], "real");
  EXPECT_EQ(body["meta"]["method"], "GET");
  EXPECT_TRUE(body["meta"]["timing"].is_number_integer());
  EXPECT_TRUE(body["meta"]["endpoint"].is_string());

  struct Case {
    Headers headers;
    std::string message;
  };
  const Case refused[] = {
      {{}, "Invalid or missing authentication credentials"},
      {{{"Deriv-App-ID", "1089"}}, "Invalid or missing authentication credentials"},
      {{{"Authorization", "good-token"}, {"Deriv-App-ID", "1089"}},
       "Invalid or missing authentication credentials"},
      {{{"Authorization", "Bearer wrong-token"}, {"Deriv-App-ID", "1089"}},
       "Invalid or missing authentication credentials"},
      {{{"Authorization", "Bearer good-token"}}, "Deriv-App-ID header is required for PAT tokens"},
  };
  for (const auto& c : refused) {
    auto reply = rest("GET", path, c.headers);
    EXPECT_EQ(reply.status, 401);
    auto error = reply.json()["errors"][0];
    EXPECT_EQ(error["status"], 401);
    EXPECT_EQ(error["code"], "Unauthorized");
    EXPECT_EQ(error["message"], c.message);
  }
  EXPECT_EQ(rest("GET", "/v1/health", {}).status, 200);
}

TEST_F(Conformance, OneTimeAddressPointsAtTheSimulatorForEachAccountType) {
  std::regex demo("wss://127\\.0\\.0\\.1:" + std::to_string(sim->port()) +
                  "/trading/v1/options/ws/demo\\?otp=[A-Za-z0-9]{32}");
  EXPECT_TRUE(std::regex_match(otpUrl(kDemo), demo));
  EXPECT_NE(otpUrl(kReal).find("/trading/v1/options/ws/real?otp="), std::string::npos);

  for (const char* account : {"DOT99999999", "not-an-id"}) {
    auto reply =
        rest("POST", std::string("/trading/v1/options/accounts/") + account + "/otp", auth());
    EXPECT_EQ(reply.status, 400) << account;
    EXPECT_EQ(reply.json()["errors"][0]["code"], "ValidationError");
    EXPECT_EQ(reply.json()["errors"][0]["message"], "Invalid account ID format");
  }
  EXPECT_EQ(rest("POST", "/trading/v1/options/accounts/DOT90004580/otp", {}).status, 401);

  // Forced answers, once each, then the normal one.
  sim->failNextRest({503, std::nullopt});
  sim->failNextRest({200, R"({"data":{}})"});
  auto failed = rest("POST", "/trading/v1/options/accounts/DOT90004580/otp", auth());
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.json()["errors"][0]["status"], 503);
  auto empty = rest("POST", "/trading/v1/options/accounts/DOT90004580/otp", auth());
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"data":{}})");
  EXPECT_EQ(rest("POST", "/trading/v1/options/accounts/DOT90004580/otp", auth()).status, 200);
}

TEST_F(Conformance, UpgradeRefusesMissingUnknownUsedAndForeignPasswords) {
  WsClient noOtp(sim->caPem());
  EXPECT_EQ(noOtp.open(sim->port(), "/trading/v1/options/ws/demo"), 400);
  EXPECT_EQ(Json::parse(noOtp.refusalBody())["errors"][0]["message"], "OTP parameter is required");

  WsClient unknown(sim->caPem());
  EXPECT_EQ(unknown.open(sim->port(), "/trading/v1/options/ws/demo?otp=nosuchpassword"), 401);
  EXPECT_EQ(Json::parse(unknown.refusalBody())["errors"][0]["message"],
            "Invalid or expired OTP token");

  auto url = otpUrl();
  WsClient first(sim->caPem());
  EXPECT_EQ(first.open(url), 101);
  WsClient again(sim->caPem());
  EXPECT_EQ(again.open(url), 401) << "a one-time password opens one connection";

  auto demoUrl = otpUrl(kDemo);
  auto otp = demoUrl.substr(demoUrl.find("?otp="));
  WsClient foreign(sim->caPem());
  EXPECT_EQ(foreign.open(sim->port(), "/trading/v1/options/ws/real" + otp), 401);

  sim->refuseNextUpgrade(503);
  WsClient refused(sim->caPem());
  EXPECT_EQ(refused.open(otpUrl()), 503);
  WsClient after(sim->caPem());
  EXPECT_EQ(after.open(otpUrl()), 101);

  WsClient market(sim->caPem());
  ASSERT_EQ(market.open(sim->port(), "/trading/v1/options/ws/public"), 101);
  EXPECT_EQ(market.call({{"ping", 1}, {"req_id", 1}})["ping"], "pong");
  EXPECT_EQ(market.call({{"balance", 1}, {"req_id", 2}})["error"]["code"], "AuthorizationRequired");
}

TEST_F(Conformance, OneTimePasswordExpiresAfter120SimulatedSeconds) {
  auto early = otpUrl();
  auto late = otpUrl();
  sim->advance(119s);
  WsClient inTime(sim->caPem());
  EXPECT_EQ(inTime.open(early), 101);
  sim->advance(1s);
  WsClient tooLate(sim->caPem());
  EXPECT_EQ(tooLate.open(late), 401);
}

TEST_F(Conformance, RepliesCarryTheEnvelopeAndErrorsKeepTheCallsType) {
  auto client = trading();
  client->send(R"({"ping":1,"req_id":1})");
  EXPECT_EQ(client->next(), Json::parse(R"({"echo_req":{"ping":1,"req_id":1},"msg_type":"ping",
                                           "ping":"pong","req_id":1})"));
  client->send(R"({"ping":1})");
  EXPECT_FALSE(client->next().contains("req_id"));
  auto passed = client->call({{"time", 1}, {"passthrough", {{"tag", "x"}}}, {"req_id", 2}});
  EXPECT_EQ(passed["echo_req"]["passthrough"]["tag"], "x");
  EXPECT_EQ(passed["passthrough"]["tag"], "x");
  EXPECT_EQ(passed["time"], kStartEpoch);

  auto missing = client->call({{"proposal", 1}, {"amount", 1}, {"req_id", 3}});
  EXPECT_EQ(missing["msg_type"], "proposal");
  EXPECT_EQ(missing["error"]["code"], "InputValidationFailed");
  EXPECT_FALSE(missing.contains("proposal"));

  auto unknown = client->call({{"fly_to_the_moon", 1}, {"req_id", 4}});
  EXPECT_EQ(unknown["error"]["code"], "UnrecognisedRequest");
  client->send("this is not JSON");
  EXPECT_EQ(client->next()["error"]["code"], "InputValidationFailed");
  client->send(R"({"ping":1,"req_id":"seven"})");
  auto badId = client->next();
  EXPECT_EQ(badId["error"]["code"], "InputValidationFailed");
  EXPECT_FALSE(badId.contains("req_id"));
  EXPECT_EQ(client->call({{"ping", 1}, {"req_id", 5}})["ping"], "pong");
}

TEST_F(Conformance, TicksStreamOnTheTwoSecondGridUntilForgotten) {
  auto client = trading();
  auto first = client->call({{"ticks", "R_100"}, {"subscribe", 1}, {"req_id", 7}});
  ASSERT_EQ(first["msg_type"], "tick");
  std::string id = first["subscription"]["id"];
  EXPECT_GE(id.size(), 32u);
  EXPECT_EQ(first["tick"]["id"], id);
  EXPECT_EQ(first["tick"]["symbol"], "R_100");
  EXPECT_EQ(first["tick"]["pip_size"], 2);
  EXPECT_EQ(first["tick"]["epoch"], kStartEpoch - 1);
  for (const char* member : {"quote", "ask", "bid"}) EXPECT_TRUE(first["tick"][member].is_number());

  sim->stepTicks(3);
  for (int i = 1; i <= 3; ++i) {
    auto tick = client->next();
    EXPECT_EQ(tick["subscription"]["id"], id);
    EXPECT_EQ(tick["req_id"], 7);
    EXPECT_EQ(tick["echo_req"]["ticks"], "R_100");
    EXPECT_EQ(tick["tick"]["epoch"], kStartEpoch - 1 + 2 * i);
    EXPECT_EQ(tick["tick"]["epoch"].get<std::int64_t>() % 2, 0);
  }

  EXPECT_EQ(client->call({{"ticks", "R_100"}, {"subscribe", 1}, {"req_id", 8}})["error"]["code"],
            "AlreadySubscribed");
  EXPECT_EQ(client->call({{"ticks", "R_101"}, {"req_id", 9}})["error"]["code"], "InvalidSymbol");
  auto once = client->call({{"ticks", "R_50"}, {"req_id", 10}});
  EXPECT_EQ(once["tick"]["pip_size"], 4);
  EXPECT_FALSE(once.contains("subscription"));

  EXPECT_EQ(client->call({{"forget", id}, {"req_id", 11}})["forget"], 1);
  EXPECT_EQ(client->call({{"forget", id}, {"req_id", 12}})["forget"], 0);
  sim->stepTicks(2);
  EXPECT_TRUE(client->drain(150ms).empty());

  auto both = client->call({{"ticks", {"R_10", "R_25"}}, {"subscribe", 1}, {"req_id", 13}});
  auto second = client->next();
  EXPECT_NE(both["subscription"]["id"], second["subscription"]["id"]);
  auto stopped = client->call({{"forget_all", "ticks"}, {"req_id", 14}});
  EXPECT_EQ(stopped["forget_all"].size(), 2u);
}

// On the public feed, without an account: the latest ticks as two lists, the pip size as a count
// of decimals, then with `subscribe` the ticks as the `ticks` stream sends them, until forgotten.
TEST_F(Conformance, TickHistoryGivesTheLatestTicksThenStreamsThem) {
  WsClient client(sim->caPem());
  ASSERT_EQ(client.open(sim->port(), "/trading/v1/options/ws/public"), 101);
  const Json asked = {{"ticks_history", "R_100"},
                      {"end", "latest"},
                      {"count", 1000},
                      {"style", "ticks"},
                      {"req_id", 3}};
  auto history = client.call(asked);
  EXPECT_EQ(history["msg_type"], "history");
  EXPECT_EQ(history["echo_req"], asked);
  EXPECT_EQ(history["req_id"], 3);
  EXPECT_EQ(history["pip_size"], 2);
  EXPECT_FALSE(history.contains("subscription"));
  const auto& prices = history["history"]["prices"];
  const auto& times = history["history"]["times"];
  ASSERT_EQ(prices.size(), 1000u);
  ASSERT_EQ(times.size(), 1000u);
  EXPECT_EQ(times.back(), kStartEpoch - 1);
  for (std::size_t i = 0; i < prices.size(); ++i) {
    ASSERT_TRUE(prices[i].is_number());
    double pips = prices[i].get<double>() * 100;
    ASSERT_NEAR(pips, std::round(pips), 1e-6) << prices[i];
    if (i > 0) {
      ASSERT_EQ(times[i].get<std::int64_t>() - times[i - 1].get<std::int64_t>(), 2);
    }
  }
  auto now = client.call({{"ticks", "R_100"}, {"req_id", 4}});
  EXPECT_EQ(prices.back(), now["tick"]["quote"]);

  auto streamed = client.call({{"ticks_history", "R_50"},
                               {"end", "latest"},
                               {"count", 3},
                               {"subscribe", 1},
                               {"req_id", 5}});
  EXPECT_EQ(streamed["pip_size"], 4);
  EXPECT_EQ(streamed["history"]["times"],
            Json::array({kStartEpoch - 5, kStartEpoch - 3, kStartEpoch - 1}));
  std::string id = streamed["subscription"]["id"];
  sim->stepTicks(2);
  Json quotes = Json::array();
  for (int i = 1; i <= 2; ++i) {
    auto tick = client.next();
    EXPECT_EQ(tick["msg_type"], "tick");
    EXPECT_EQ(tick["req_id"], 5);
    EXPECT_EQ(tick["subscription"]["id"], id);
    EXPECT_EQ(tick["echo_req"]["ticks_history"], "R_50");
    EXPECT_EQ(tick["tick"]["id"], id);
    EXPECT_EQ(tick["tick"]["symbol"], "R_50");
    EXPECT_EQ(tick["tick"]["pip_size"], 4);
    EXPECT_EQ(tick["tick"]["epoch"], kStartEpoch - 1 + 2 * i);
    quotes.push_back(tick["tick"]["quote"]);
  }
  // The streamed ticks join the history.
  auto later =
      client.call({{"ticks_history", "R_50"}, {"end", "latest"}, {"count", 2}, {"req_id", 6}});
  EXPECT_EQ(later["history"]["prices"], quotes);
  for (const Json& again : {Json{{"ticks_history", "R_50"}, {"end", "latest"}, {"subscribe", 1}},
                            Json{{"ticks", "R_50"}, {"subscribe", 1}}}) {
    Json request = again;
    request["req_id"] = 7;
    EXPECT_EQ(client.call(request)["error"]["code"], "AlreadySubscribed") << request.dump();
  }
  EXPECT_EQ(client.call({{"forget", id}, {"req_id", 8}})["forget"], 1);
  sim->stepTicks(2);
  EXPECT_TRUE(client.drain(150ms).empty());

  // Without `count` every tick kept; `start` and `end` bound the ticks by their epochs.
  auto whole = client.call({{"ticks_history", "R_10"}, {"end", "latest"}, {"req_id", 9}});
  EXPECT_EQ(whole["history"]["times"].size(), 5000u);
  auto bounded = client.call({{"ticks_history", "R_10"},
                              {"start", kStartEpoch - 9},
                              {"end", std::to_string(kStartEpoch - 3)},
                              {"count", 10},
                              {"req_id", 10}});
  EXPECT_EQ(bounded["history"]["times"],
            Json::array({kStartEpoch - 9, kStartEpoch - 7, kStartEpoch - 5, kStartEpoch - 3}));
}

TEST_F(Conformance, TickHistoryRefusesWhatTheBrokerRefuses) {
  auto client = trading();
  struct Case {
    const char* name;
    Json request;
    const char* code;
  };
  const Case cases[] = {
      {"no end", {{"ticks_history", "R_100"}, {"count", 10}}, "InputValidationFailed"},
      {"end not latest", {{"ticks_history", "R_100"}, {"end", "soon"}}, "InputValidationFailed"},
      {"no ticks",
       {{"ticks_history", "R_100"}, {"end", "latest"}, {"count", 0}},
       "InputValidationFailed"},
      {"too many",
       {{"ticks_history", "R_100"}, {"end", "latest"}, {"count", 5001}},
       "InputValidationFailed"},
      {"candles",
       {{"ticks_history", "R_100"}, {"end", "latest"}, {"style", "candles"}},
       "InputValidationFailed"},
      {"subscribe 2",
       {{"ticks_history", "R_100"}, {"end", "latest"}, {"subscribe", 2}},
       "InputValidationFailed"},
      {"symbol a number", {{"ticks_history", 100}, {"end", "latest"}}, "InputValidationFailed"},
      {"unknown symbol", {{"ticks_history", "R_101"}, {"end", "latest"}}, "InvalidSymbol"},
  };
  int reqId = 1;
  for (const auto& c : cases) {
    Json request = c.request;
    request["req_id"] = reqId;
    auto reply = client->call(request);
    EXPECT_EQ(reply["msg_type"], "history") << c.name;
    EXPECT_EQ(reply["req_id"], reqId++) << c.name;
    EXPECT_EQ(reply["error"]["code"], c.code) << c.name;
    EXPECT_FALSE(reply.contains("history")) << c.name;
    EXPECT_FALSE(reply.contains("subscription")) << c.name;
  }
  // A refused subscription leaves no stream behind.
  EXPECT_EQ(client->call({{"forget_all", "ticks"}, {"req_id", 99}})["forget_all"], Json::array());
}

TEST_F(Conformance, BalanceIsPushedOnEveryChange) {
  auto client = trading();
  auto first = client->call({{"balance", 1}, {"subscribe", 1}, {"req_id", 1}});
  EXPECT_EQ(first["balance"]["balance"], 10000);
  EXPECT_EQ(first["balance"]["currency"], "USD");
  EXPECT_EQ(first["balance"]["loginid"], kDemo);
  EXPECT_EQ(first["balance"]["id"], first["subscription"]["id"]);
  EXPECT_EQ(client->call({{"balance", 1}, {"subscribe", 1}, {"req_id", 2}})["error"]["code"],
            "AlreadySubscribed");

  sim->scriptQuotes("R_100", {1419.50, 1419.60, 1419.70, 1419.80, 1419.90, 1420.00});
  buy(*client, proposal("CALL", 1, 3), 4);
  EXPECT_EQ(client->nextOfType("balance")["balance"]["balance"], 9999);
  sim->stepTicks(6);
  EXPECT_EQ(client->nextOfType("balance")["balance"]["balance"], 10000.95);
  EXPECT_EQ(sim->balance(kDemo), 10000.95);
}

TEST_F(Conformance, ProposalAndBuyRejectWhatTheBrokerRejects) {
  auto client = trading();
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    const char* code;
  };
  const Case cases[] = {
      {"stake under 0.35", [](Json& r) { r["amount"] = 0.34; }, "ContractBuyValidationError"},
      {"stake over the maximum", [](Json& r) { r["amount"] = 2000.01; },
       "ContractBuyValidationError"},
      {"no symbol", [](Json& r) { r.erase("underlying_symbol"); }, "InputValidationFailed"},
      {"unknown symbol", [](Json& r) { r["underlying_symbol"] = "R_1000"; }, "InvalidSymbol"},
      {"unknown type", [](Json& r) { r["contract_type"] = "ONETOUCH"; },
       "OfferingsValidationError"},
      {"seconds", [](Json& r) { r["duration_unit"] = "s"; }, "OfferingsValidationError"},
      {"eleven ticks", [](Json& r) { r["duration"] = 11; }, "OfferingsValidationError"},
      {"digit without barrier", [](Json& r) { r["contract_type"] = "DIGITMATCH"; },
       "InputValidationFailed"},
      {"digit barrier 10",
       [](Json& r) {
         r["contract_type"] = "DIGITDIFF";
         r["barrier"] = "10";
       },
       "InputValidationFailed"},
      {"amount as text", [](Json& r) { r["amount"] = "1"; }, "InputValidationFailed"},
      {"other currency", [](Json& r) { r["currency"] = "EUR"; }, "ContractCreationFailure"},
  };
  int reqId = 1;
  for (const auto& c : cases) {
    auto request = proposal("CALL", 1, reqId++);
    c.change(request);
    auto reply = client->call(request);
    EXPECT_EQ(reply["msg_type"], "proposal") << c.name;
    EXPECT_EQ(reply["error"]["code"], c.code) << c.name << ": " << reply.dump();
  }
  EXPECT_EQ(client->call(proposal("CALL", 0.34, reqId++))["error"]["message"],
            "Please enter a stake amount that's at least 0.35.");

  auto priced = client->call(proposal("CALL", 1, reqId++))["proposal"];
  EXPECT_EQ(priced["ask_price"], 1);
  EXPECT_EQ(priced["payout"], 1.95);
  EXPECT_EQ(priced["validation_params"]["stake"]["min"], "0.35");
  EXPECT_EQ(priced["longcode"],
            "Win payout if Volatility 100 Index after 5 ticks is strictly higher than entry spot.");
  auto cheap = client->call({{"buy", priced["id"]}, {"price", 0.99}, {"req_id", reqId++}});
  EXPECT_EQ(cheap["error"]["code"], "PriceMoved");
  EXPECT_EQ(client->call({{"buy", priced["id"]}, {"req_id", reqId++}})["error"]["code"],
            "InputValidationFailed");

  auto bought = client->call({{"buy", priced["id"]}, {"price", 1}, {"req_id", reqId++}});
  ASSERT_FALSE(bought.contains("error")) << bought.dump();
  const auto& receipt = bought["buy"];
  EXPECT_TRUE(receipt["contract_id"].is_number_integer());
  EXPECT_GT(receipt["contract_id"].get<std::int64_t>(), 10000000000);
  EXPECT_TRUE(receipt["transaction_id"].is_number_integer());
  EXPECT_EQ(receipt["buy_price"], 1);
  EXPECT_EQ(receipt["payout"], 1.95);
  EXPECT_EQ(receipt["balance_after"], 9999);
  EXPECT_EQ(receipt["purchase_time"], kStartEpoch);
  EXPECT_EQ(receipt["start_time"], kStartEpoch);
  EXPECT_TRUE(receipt["longcode"].is_string());
  EXPECT_TRUE(receipt["shortcode"].is_string());

  auto reused = client->call({{"buy", priced["id"]}, {"price", 1}, {"req_id", reqId++}});
  EXPECT_EQ(reused["error"]["code"], "InvalidContractProposal");
  auto other = trading();
  auto foreignId = other->call(proposal("PUT", 1, 1))["proposal"]["id"];
  EXPECT_EQ(client->call({{"buy", foreignId}, {"price", 1}, {"req_id", reqId++}})["error"]["code"],
            "InvalidContractProposal");

  sim->setBalance(kDemo, 0.5);
  auto poor = buy(*client, proposal("PUT", 1, 40), 41);
  EXPECT_EQ(poor["error"]["code"], "InsufficientBalance");
  EXPECT_EQ(poor["error"]["message"],
            "Your account balance (USD 0.50) is insufficient to buy this contract (USD 1.00).");

  sim->setBalance(kDemo, 100);
  Json params = proposal("DIGITMATCH", 2, 0);
  params.erase("proposal");
  params.erase("req_id");
  params["barrier"] = "7";
  auto direct =
      client->call({{"buy", "1"}, {"price", 2}, {"parameters", params}, {"req_id", reqId++}});
  EXPECT_EQ(direct["buy"]["payout"], 17.77);
}

TEST_F(Conformance, ContractUpdatesEveryTickThenSettlesOnceAsStrings) {
  auto client = trading();
  sim->scriptQuotes("R_100", {1419.50, 1419.10, 1419.90, 1420.10, 1419.80, 1420.25});
  auto bought = buy(*client, proposal("CALL", 1, 1), 2);
  auto contractId = bought["buy"]["contract_id"];

  auto first = client->call({{"proposal_open_contract", 1},
                             {"contract_id", contractId},
                             {"subscribe", 1},
                             {"req_id", 3}});
  std::string stream = first["subscription"]["id"];
  auto open = first["proposal_open_contract"];
  EXPECT_EQ(open["id"], stream);
  EXPECT_EQ(open["status"], "open");
  EXPECT_EQ(open["is_sold"], 0);
  EXPECT_FALSE(open.contains("entry_spot"));

  std::vector<Json> updates;
  for (int tick = 1; tick <= 6; ++tick) {
    sim->stepTicks(1);
    updates.push_back(client->nextOfType("proposal_open_contract"));
  }
  for (int i = 0; i < 5; ++i) {
    const auto& update = updates[i]["proposal_open_contract"];
    EXPECT_EQ(updates[i]["subscription"]["id"], stream);
    EXPECT_EQ(updates[i]["req_id"], 3);
    EXPECT_EQ(update["status"], "open") << i;
    EXPECT_EQ(update["is_sold"], 0);
    EXPECT_EQ(update["entry_spot"], "1419.50");
    EXPECT_EQ(update["entry_spot_time"], kStartEpoch + 1);
    EXPECT_EQ(update["current_spot_time"], kStartEpoch + 1 + 2 * i);
    for (const char* money : {"buy_price", "payout", "bid_price", "profit", "current_spot"}) {
      EXPECT_TRUE(update[money].is_string()) << money;
    }
  }
  const auto& sold = updates[5]["proposal_open_contract"];
  EXPECT_EQ(updates[5]["subscription"]["id"], stream);
  EXPECT_EQ(sold["status"], "won");
  EXPECT_EQ(sold["is_sold"], 1);
  EXPECT_EQ(sold["is_expired"], 1);
  EXPECT_EQ(sold["contract_id"], contractId);
  EXPECT_EQ(sold["buy_price"], "1.00");
  EXPECT_EQ(sold["payout"], "1.95");
  EXPECT_EQ(sold["sell_price"], "1.95");
  EXPECT_EQ(sold["profit"], "0.95");
  EXPECT_EQ(sold["entry_spot"], "1419.50");
  EXPECT_EQ(sold["exit_spot"], "1420.25");
  EXPECT_EQ(sold["exit_spot_time"], kStartEpoch + 11);
  EXPECT_EQ(sold["sell_time"], kStartEpoch + 11);
  EXPECT_EQ(sold["tick_count"], 5);
  EXPECT_EQ(sold["tick_stream"].size(), 6u);
  EXPECT_TRUE(sold["transaction_ids"]["sell"].is_number_integer());
  EXPECT_EQ(sold["underlying_symbol"], "R_100");

  sim->stepTicks(3);
  EXPECT_TRUE(client->drain(150ms).empty()) << "the stream ends with the sale";
  EXPECT_EQ(client->call({{"forget", stream}, {"req_id", 4}})["forget"], 0);

  auto again = client->call({{"proposal_open_contract", 1},
                             {"contract_id", contractId},
                             {"subscribe", 1},
                             {"req_id", 5}});
  EXPECT_FALSE(again.contains("subscription"));
  EXPECT_EQ(again["proposal_open_contract"]["status"], "won");
  EXPECT_TRUE(client->drain(100ms).empty());
  EXPECT_EQ(
      client->call(
          {{"proposal_open_contract", 1}, {"contract_id", 1}, {"req_id", 6}})["error"]["code"],
      "ContractNotFound");

  auto ledger = sim->ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].status, "won");
  EXPECT_EQ(ledger[0].payout, 1.95);
  EXPECT_EQ(ledger[0].sellPrice, 1.95);
  EXPECT_EQ(ledger[0].entry->quote, 1419.50);
  EXPECT_EQ(ledger[0].exit->quote, 1420.25);
}

TEST_F(Conformance, SettlesRiseFallTiesAndDigitsByTheExitQuote) {
  struct Case {
    const char* name;
    const char* type;
    const char* barrier;
    double entry;
    double exit;
    const char* status;
  };
  const Case cases[] = {
      {"rise", "CALL", nullptr, 1419.50, 1419.51, "won"},
      {"fall", "PUT", nullptr, 1419.50, 1419.49, "won"},
      {"tie loses rise", "CALL", nullptr, 1419.50, 1419.50, "lost"},
      {"tie loses fall", "PUT", nullptr, 1419.50, 1419.50, "lost"},
      {"digit 0 from 1419.5", "DIGITMATCH", "0", 1418.00, 1419.5, "won"},
      {"match misses", "DIGITMATCH", "5", 1418.00, 1419.5, "lost"},
      {"differ", "DIGITDIFF", "3", 1418.00, 1419.5, "won"},
      {"differ on the digit", "DIGITDIFF", "0", 1418.00, 1419.5, "lost"},
  };
  auto client = trading();
  int reqId = 1;
  for (const auto& c : cases) {
    sim->scriptQuotes("R_100", {c.entry, 1400, 1440, 1400, 1440, c.exit});
    auto request = proposal(c.type, 1, reqId++);
    if (c.barrier) request["barrier"] = c.barrier;
    auto bought = buy(*client, request, reqId++);
    sim->stepTicks(6);
    auto settled = client->call({{"proposal_open_contract", 1},
                                 {"contract_id", bought["buy"]["contract_id"]},
                                 {"req_id", reqId++}})["proposal_open_contract"];
    EXPECT_EQ(settled["status"], c.status) << c.name;
    EXPECT_EQ(settled["is_sold"], 1) << c.name;
  }
  auto ledger = sim->ledger();
  ASSERT_EQ(ledger.size(), std::size(cases));
  double balance = 10000;
  for (const auto& entry : ledger) balance += entry.sellPrice - entry.stake;
  EXPECT_NEAR(*sim->balance(kDemo), balance, 1e-9);
}

TEST_F(Conformance, CanAddAnExpiryUpdateAndRepeatTheSoldOne) {
  auto client = trading();
  sim->setContractEnding(ExpiryUpdate::Open, true);
  sim->scriptQuotes("R_100", {1419.50, 1419, 1419, 1419, 1419, 1419.00});
  auto bought = buy(*client, proposal("PUT", 2, 1), 2);
  client->call({{"proposal_open_contract", 1},
                {"contract_id", bought["buy"]["contract_id"]},
                {"subscribe", 1},
                {"req_id", 3}});
  sim->stepTicks(6);
  std::vector<Json> ending;
  for (const auto& frame : client->drain(300ms)) ending.push_back(frame["proposal_open_contract"]);
  ASSERT_EQ(ending.size(), 8u);
  const auto& expiry = ending[5];
  EXPECT_EQ(expiry["is_expired"], 1);
  EXPECT_EQ(expiry["is_sold"], 0);
  EXPECT_EQ(expiry["status"], "open");
  EXPECT_EQ(ending[6]["is_sold"], 1);
  EXPECT_EQ(ending[6]["status"], "won");
  EXPECT_EQ(ending[6]["profit"], "1.90");
  EXPECT_EQ(ending[7], ending[6]);
  EXPECT_EQ(sim->balance(kDemo), 10001.90) << "the repeated update credits nothing";

  sim->setContractEnding(ExpiryUpdate::WithResult, false);
  auto next = buy(*client, proposal("CALL", 1, 4), 5);
  client->call({{"proposal_open_contract", 1},
                {"contract_id", next["buy"]["contract_id"]},
                {"subscribe", 1},
                {"req_id", 6}});
  sim->stepTicks(6);
  auto frames = client->drain(300ms);
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[5]["proposal_open_contract"]["is_sold"], 0);
  EXPECT_NE(frames[5]["proposal_open_contract"]["status"], "open");
  EXPECT_EQ(frames[6]["proposal_open_contract"]["is_sold"], 1);
}

TEST_F(Conformance, AllContractsStreamAndPortfolioFollowTheOpenContracts) {
  auto client = trading();
  auto empty = client->call({{"proposal_open_contract", 1}, {"subscribe", 1}, {"req_id", 1}});
  EXPECT_TRUE(empty["proposal_open_contract"].empty());
  std::string stream = empty["subscription"]["id"];
  EXPECT_EQ(client->call(
                {{"proposal_open_contract", 1}, {"subscribe", 1}, {"req_id", 2}})["error"]["code"],
            "AlreadySubscribed");

  auto bought = buy(*client, proposal("CALL", 1, 3), 4);
  auto joined = client->nextOfType("proposal_open_contract");
  EXPECT_EQ(joined["subscription"]["id"], stream);
  EXPECT_EQ(joined["proposal_open_contract"]["contract_id"], bought["buy"]["contract_id"]);

  auto portfolio = client->call({{"portfolio", 1}, {"req_id", 5}})["portfolio"]["contracts"];
  ASSERT_EQ(portfolio.size(), 1u);
  EXPECT_EQ(portfolio[0]["contract_id"], bought["buy"]["contract_id"]);
  EXPECT_EQ(portfolio[0]["underlying_symbol"], "R_100");
  EXPECT_EQ(portfolio[0]["contract_type"], "CALL");
  EXPECT_EQ(portfolio[0]["app_id"], 1089);

  sim->stepTicks(6);
  auto frames = client->drain(300ms);
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_EQ(frames.back()["subscription"]["id"], stream);
  EXPECT_EQ(frames.back()["proposal_open_contract"]["is_sold"], 1);
  EXPECT_TRUE(client->call({{"portfolio", 1}, {"req_id", 6}})["portfolio"]["contracts"].empty());

  // The ended contract is in the profit table; a limit past 500 is refused.
  auto table = client->call({{"profit_table", 1},
                             {"description", 1},
                             {"limit", 50},
                             {"sort", "DESC"},
                             {"req_id", 60}})["profit_table"];
  ASSERT_EQ(table["transactions"].size(), 1u);
  const auto& ended = table["transactions"][0];
  EXPECT_EQ(ended["contract_id"], bought["buy"]["contract_id"]);
  EXPECT_EQ(ended["shortcode"], bought["buy"]["shortcode"]);
  EXPECT_EQ(ended["purchase_time"], bought["buy"]["purchase_time"]);
  EXPECT_EQ(ended["contract_type"], "CALL");
  EXPECT_EQ(ended["underlying_symbol"], "R_100");
  EXPECT_EQ(ended["sell_price"].get<double>(),
            std::stod(frames.back()["proposal_open_contract"]["sell_price"].get<std::string>()));
  EXPECT_EQ(client->call({{"profit_table", 1}, {"limit", 501}, {"req_id", 61}})["error"]["code"],
            "InputValidationFailed");
  // Pages go on from `offset`: past the only ended contract, there is none.
  auto past = client->call({{"profit_table", 1}, {"offset", 1}, {"req_id", 62}});
  EXPECT_TRUE(past["profit_table"]["transactions"].empty());

  // Buying with subscribe turns the buy into the contract's stream.
  auto quote = client->call(proposal("PUT", 1, 7));
  auto streamed = client->call(
      {{"buy", quote["proposal"]["id"]}, {"price", 1}, {"subscribe", 1}, {"req_id", 8}});
  std::string own = streamed["subscription"]["id"];
  sim->stepTicks(1);
  bool seen = false;
  for (const auto& frame : client->drain(200ms)) seen = seen || frame["subscription"]["id"] == own;
  EXPECT_TRUE(seen);
}

TEST_F(Conformance, SubscriptionsEndWithTheirConnectionButContractsSettle) {
  auto client = trading();
  client->call({{"ticks", "R_100"}, {"subscribe", 1}, {"req_id", 1}});
  client->call({{"balance", 1}, {"subscribe", 1}, {"req_id", 2}});
  auto differ = proposal("DIGITDIFF", 1, 3);
  differ["barrier"] = "4";
  auto bought = buy(*client, differ, 4);
  client->call({{"proposal_open_contract", 1},
                {"contract_id", bought["buy"]["contract_id"]},
                {"subscribe", 1},
                {"req_id", 5}});
  ASSERT_EQ(sim->connections().at(0).subscriptions, 3u);

  sim->drop(std::nullopt);
  EXPECT_TRUE(client->ended(2s));
  EXPECT_FALSE(sim->connections().at(0).open);

  auto fresh = trading();
  sim->stepTicks(8);
  EXPECT_TRUE(fresh->drain(200ms).empty()) << "nothing is subscribed on a new connection";
  auto settled = fresh->call({{"proposal_open_contract", 1},
                              {"contract_id", bought["buy"]["contract_id"]},
                              {"subscribe", 1},
                              {"req_id", 1}});
  EXPECT_EQ(settled["proposal_open_contract"]["is_sold"], 1);
  EXPECT_FALSE(settled.contains("subscription"));
  EXPECT_NE(sim->ledger().at(0).status, "open");

  sim->drop(std::nullopt, DropKind::CloseFrame);
  EXPECT_TRUE(fresh->ended(2s));
}

TEST_F(Conformance, HoldsBackSwallowsAndGarblesRepliesOnRequest) {
  auto client = trading();
  sim->swallowNextReply("proposal");
  client->send(proposal("CALL", 1, 1));
  EXPECT_TRUE(client->drain(150ms).empty());
  EXPECT_TRUE(client->call(proposal("CALL", 1, 2)).contains("proposal"));

  sim->delayNextReply("ping", 4000ms);
  client->send(Json{{"ping", 1}, {"req_id", 3}});
  EXPECT_TRUE(client->drain(150ms).empty());
  sim->advance(4000ms);
  EXPECT_EQ(client->next()["req_id"], 3);

  sim->sendMalformed(std::nullopt, R"({"msg_type":"tick",)");
  EXPECT_EQ(client->receive(), R"({"msg_type":"tick",)");
  EXPECT_EQ(client->call({{"ping", 1}, {"req_id", 4}})["ping"], "pong");
}

// The refusals a test asks for come as the broker documents them: a WebSocket error reply with
// the call's type, a REST 429 with Retry-After, a revoked token on both sides, a closed market.
TEST_F(Conformance, SendsEachRefusalAsTheBrokerDocumentsIt) {
  auto client = trading();
  sim->failNextCall("proposal", "RateLimit");
  auto limited = client->call(proposal("CALL", 1, 1));
  EXPECT_EQ(limited["msg_type"], "proposal");
  EXPECT_EQ(limited["error"]["code"], "RateLimit");
  EXPECT_EQ(limited["error"]["message"], "You have reached the rate limit.");
  EXPECT_TRUE(client->call(proposal("CALL", 1, 2)).contains("proposal")) << "once only";

  sim->setMarketClosed("R_100", true);
  EXPECT_EQ(client->call(proposal("CALL", 1, 3))["error"]["code"], "MarketIsClosed");
  EXPECT_TRUE(client->call(proposal("CALL", 1, 4, "R_50")).contains("proposal"));
  sim->setMarketClosed("R_100", false);
  auto quote = client->call(proposal("CALL", 1, 5));
  sim->setMarketClosed("R_100", true);
  auto refused = client->call(
      {{"buy", quote["proposal"]["id"]}, {"price", quote["proposal"]["ask_price"]}, {"req_id", 6}});
  EXPECT_EQ(refused["msg_type"], "buy");
  EXPECT_EQ(refused["error"]["code"], "MarketIsClosed");
  EXPECT_TRUE(sim->ledger().empty());
  sim->setMarketClosed("R_100", false);

  EXPECT_EQ(Json::parse(controlCommand(*sim, "rest-limit 30"))["ok"], true);
  auto slowDown = rest("GET", "/trading/v1/options/accounts", auth());
  EXPECT_EQ(slowDown.status, 429);
  EXPECT_EQ(slowDown.json()["errors"][0]["code"], "RateLimit");
  bool retryAfter = false;
  for (const auto& [name, value] : slowDown.headers) {
    if (name == "Retry-After" && value == "30") retryAfter = true;
  }
  EXPECT_TRUE(retryAfter);

  sim->revokeToken("good-token");
  auto ping = client->call({{"ping", 1}, {"req_id", 7}});
  EXPECT_EQ(ping["msg_type"], "ping");
  EXPECT_EQ(ping["error"]["code"], "InvalidToken");
  auto list = rest("GET", "/trading/v1/options/accounts", auth());
  EXPECT_EQ(list.status, 401);
  EXPECT_EQ(list.json()["errors"][0]["code"], "Unauthorized");
}

TEST_F(Conformance, RecordsEveryFrameAClientSent) {
  auto client = trading();
  const std::vector<std::string> sent = {R"({"ping":1,"req_id":1})",
                                         R"({"ticks":"R_10","subscribe":1,"req_id":2})",
                                         R"({"balance":1,"subscribe":1,"req_id":3})"};
  for (const auto& text : sent) {
    client->send(text);
    client->next();
  }
  auto frames = sim->clientFrames();
  ASSERT_EQ(frames.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(frames[i].text, sent[i]);
    EXPECT_EQ(frames[i].connection, frames[0].connection);
  }
  auto calls = sim->restCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/trading/v1/options/accounts/DOT90004580/otp");
  EXPECT_TRUE(sim->waitForClientFrame(
      [](const ClientFrame& frame) { return frame.text.find("balance") != std::string::npos; },
      100ms));
}

TEST_F(Conformance, MarketClockRunsAtTheChosenSpeed) {
  auto client = trading();
  client->call({{"ticks", "R_25"}, {"subscribe", 1}, {"req_id", 1}});
  sim->setSpeed(400);  // a tick every 5 ms
  sim->resume();
  std::int64_t previous = kStartEpoch - 1;
  for (int i = 0; i < 20; ++i) {
    auto tick = client->nextOfType("tick", 2s)["tick"];
    EXPECT_EQ(tick["epoch"], previous + 2);
    previous = tick["epoch"];
  }
  sim->pause();
}

}  // namespace
}  // namespace nalvor::sim
