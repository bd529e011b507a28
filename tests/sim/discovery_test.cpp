// The broker's list of symbols and of the contracts each offers, over the wire as a client sees
// them, and the one-second indices ticking on their own grid.
#include <gtest/gtest.h>

#include <set>

#include "loopback_client.h"
#include "sim/control.h"
#include "sim/simulator.h"

namespace nalvor::sim {
namespace {

using simtest::Json;
using simtest::WsClient;
using namespace std::chrono_literals;

// One second after a tick of the 2-second indices: they tick at ...800, ...802; the one-second
// ones at ...802, ...803.
constexpr std::int64_t kStartMs = 1767268801000;
constexpr std::int64_t kStartEpoch = kStartMs / 1000;

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatorOptions options;
    options.exchange.seed = 42;
    options.startMs = kStartMs;
    options.paused = true;
    sim = std::make_unique<Simulator>(options);
    sim->start();
    // The discovery calls need no account: the public feed answers them.
    client = std::make_unique<WsClient>(sim->caPem());
    ASSERT_EQ(client->open(sim->port(), "/trading/v1/options/ws/public"), 101);
  }

  Json listing(const char* kind, int reqId) {
    return client->call({{"active_symbols", kind}, {"req_id", reqId}});
  }

  static const Json* find(const Json& symbols, const std::string& code) {
    for (const auto& item : symbols) {
      if (item["underlying_symbol"] == code) return &item;
    }
    return nullptr;
  }

  std::unique_ptr<Simulator> sim;
  std::unique_ptr<WsClient> client;
};

TEST_F(Discovery, ActiveSymbolsListsEveryIndexAsTheBrokerNamesIt) {
  auto reply = listing("brief", 1);
  ASSERT_EQ(reply["msg_type"], "active_symbols") << reply.dump();
  EXPECT_EQ(reply["req_id"], 1);
  EXPECT_EQ(reply["echo_req"]["active_symbols"], "brief");
  const Json& symbols = reply["active_symbols"];
  ASSERT_TRUE(symbols.is_array());

  std::set<std::string> codes;
  for (const auto& item : symbols) {
    codes.insert(item["underlying_symbol"]);
    EXPECT_EQ(item["market"], "synthetic_index");
    EXPECT_EQ(item["submarket"], "random_index");
    EXPECT_EQ(item["submarket_display_name"], "Continuous Indices");
    EXPECT_TRUE(item["subgroup"].is_string());
    EXPECT_EQ(item["underlying_symbol_type"], "stockindex");
    EXPECT_EQ(item["exchange_is_open"], 1);
    EXPECT_EQ(item["is_trading_suspended"], 0);
    EXPECT_TRUE(item["trade_count"].is_number_integer());
    EXPECT_FALSE(item.contains("spot")) << "a brief listing";
  }
  EXPECT_EQ(codes,
            (std::set<std::string>{"R_10", "R_25", "R_50", "R_75", "R_100", "1HZ10V", "1HZ15V",
                                   "1HZ25V", "1HZ30V", "1HZ50V", "1HZ75V", "1HZ90V", "1HZ100V"}));

  // The minimum move, not the count of decimals a tick's pip_size gives.
  struct Row {
    const char* code;
    const char* name;
    double pip;
  };
  for (const Row& row :
       {Row{"R_10", "Volatility 10 Index", 0.001}, Row{"R_50", "Volatility 50 Index", 0.0001},
        Row{"R_100", "Volatility 100 Index", 0.01}, Row{"1HZ10V", "Volatility 10 (1s) Index", 0.01},
        Row{"1HZ15V", "Volatility 15 (1s) Index", 0.001},
        Row{"1HZ90V", "Volatility 90 (1s) Index", 0.001}}) {
    const Json* item = find(symbols, row.code);
    ASSERT_NE(item, nullptr) << row.code;
    EXPECT_EQ((*item)["underlying_symbol_name"], row.name);
    EXPECT_DOUBLE_EQ((*item)["pip_size"].get<double>(), row.pip) << row.code;
  }

  auto full = listing("full", 2);
  const Json* r50 = find(full["active_symbols"], "R_50");
  ASSERT_NE(r50, nullptr);
  EXPECT_TRUE((*r50)["spot"].is_number());
  EXPECT_EQ((*r50)["spot_time"], std::to_string(kStartEpoch - 1));

  for (const Json& kind : {Json("everything"), Json(1), Json(nullptr)}) {
    auto refused = client->call({{"active_symbols", kind}, {"req_id", 3}});
    EXPECT_EQ(refused["msg_type"], "active_symbols");
    EXPECT_EQ(refused["error"]["code"], "InputValidationFailed") << kind.dump();
  }
}

TEST_F(Discovery, ClosedAndSuspendedMarketsAreListedSoAndRefuseTrades) {
  sim->setMarketClosed("1HZ10V", true);
  EXPECT_EQ(Json::parse(controlCommand(*sim, "market-suspended R_25 on"))["ok"], true);
  auto symbols = listing("brief", 1)["active_symbols"];
  EXPECT_EQ((*find(symbols, "1HZ10V"))["exchange_is_open"], 0);
  EXPECT_EQ((*find(symbols, "1HZ10V"))["is_trading_suspended"], 0);
  EXPECT_EQ((*find(symbols, "R_25"))["exchange_is_open"], 1);
  EXPECT_EQ((*find(symbols, "R_25"))["is_trading_suspended"], 1);
  EXPECT_EQ((*find(symbols, "R_10"))["exchange_is_open"], 1);

  auto quote = [&](const char* symbol, int reqId) {
    return client->call({{"proposal", 1},
                         {"amount", 1},
                         {"basis", "stake"},
                         {"contract_type", "CALL"},
                         {"currency", "USD"},
                         {"duration", 5},
                         {"duration_unit", "t"},
                         {"underlying_symbol", symbol},
                         {"req_id", reqId}});
  };
  EXPECT_EQ(quote("1HZ10V", 2)["error"]["code"], "MarketIsClosed");
  auto suspended = quote("R_25", 3);
  EXPECT_EQ(suspended["error"]["code"], "MarketIsClosed");
  EXPECT_EQ(suspended["error"]["message"], "Trading is suspended for this market.");
  EXPECT_TRUE(quote("1HZ25V", 4).contains("proposal"));

  EXPECT_EQ(Json::parse(controlCommand(*sim, "market-suspended R_25 off"))["ok"], true);
  sim->setMarketClosed("1HZ10V", false);
  symbols = listing("brief", 5)["active_symbols"];
  EXPECT_EQ((*find(symbols, "1HZ10V"))["exchange_is_open"], 1);
  EXPECT_EQ((*find(symbols, "R_25"))["is_trading_suspended"], 0);
  EXPECT_TRUE(quote("R_25", 6).contains("proposal"));
  EXPECT_EQ(Json::parse(controlCommand(*sim, "market-suspended R_999 on"))["ok"], false);
  EXPECT_EQ(Json::parse(controlCommand(*sim, "market-suspended R_25 maybe"))["ok"], false);
}

TEST_F(Discovery, ContractsForListsTheFiveTickContractsOfASymbol) {
  auto reply = client->call({{"contracts_for", "1HZ50V"}, {"req_id", 1}});
  ASSERT_EQ(reply["msg_type"], "contracts_for") << reply.dump();
  EXPECT_EQ(reply["req_id"], 1);
  const Json& offered = reply["contracts_for"];
  const Json& available = offered["available"];
  ASSERT_TRUE(available.is_array());
  EXPECT_EQ(offered["hit_count"], available.size());

  std::map<std::string, std::string> categories;
  for (const auto& entry : available) {
    categories[entry["contract_type"]] = entry["contract_category"];
    EXPECT_EQ(entry["underlying_symbol"], "1HZ50V");
    EXPECT_EQ(entry["expiry_type"], "tick");
    EXPECT_EQ(entry["min_contract_duration"], "1t");
    EXPECT_EQ(entry["max_contract_duration"], "10t");
    EXPECT_EQ(entry["market"], "synthetic_index");
  }
  EXPECT_EQ(categories, (std::map<std::string, std::string>{{"CALL", "callput"},
                                                            {"PUT", "callput"},
                                                            {"DIGITMATCH", "digits"},
                                                            {"DIGITDIFF", "digits"}}));

  auto unknown = client->call({{"contracts_for", "R_101"}, {"req_id", 2}});
  EXPECT_EQ(unknown["msg_type"], "contracts_for");
  EXPECT_EQ(unknown["error"]["code"], "InvalidSymbol");
  auto malformed = client->call({{"contracts_for", 50}, {"req_id", 3}});
  EXPECT_EQ(malformed["error"]["code"], "InputValidationFailed");
}

TEST_F(Discovery, OneSecondIndicesTickEverySecondBesideTheTwoSecondOnes) {
  auto fast = client->call({{"ticks", "1HZ100V"}, {"subscribe", 1}, {"req_id", 1}});
  ASSERT_EQ(fast["msg_type"], "tick") << fast.dump();
  EXPECT_EQ(fast["tick"]["epoch"], kStartEpoch);
  EXPECT_EQ(fast["tick"]["pip_size"], 2);
  auto slow = client->call({{"ticks", "R_100"}, {"subscribe", 1}, {"req_id", 2}});
  EXPECT_EQ(slow["tick"]["epoch"], kStartEpoch - 1);

  // Two steps of the 2-second indices: four seconds, four ticks of the one-second index.
  sim->stepTicks(2);
  std::vector<std::int64_t> fastEpochs;
  std::vector<std::int64_t> slowEpochs;
  while (auto frame = client->receive(200ms)) {
    auto tick = Json::parse(*frame)["tick"];
    (tick["symbol"] == "1HZ100V" ? fastEpochs : slowEpochs).push_back(tick["epoch"]);
  }
  EXPECT_EQ(fastEpochs,
            (std::vector<std::int64_t>{kStartEpoch + 1, kStartEpoch + 2, kStartEpoch + 3}));
  EXPECT_EQ(slowEpochs, (std::vector<std::int64_t>{kStartEpoch + 1, kStartEpoch + 3}));
}

// A five-tick contract on a one-second index enters on its next tick and ends five of its ticks
// later: five seconds, where one on a 2-second index takes ten.
TEST_F(Discovery, AContractOnAOneSecondIndexSettlesOnItsOwnTicks) {
  const simtest::Headers auth = {{"Authorization", "Bearer t"}, {"Deriv-App-ID", "1089"}};
  auto otp = simtest::httpsRequest(sim->port(), sim->caPem(), "POST",
                                   "/trading/v1/options/accounts/DOT90004580/otp", auth);
  ASSERT_EQ(otp.status, 200) << otp.body;
  WsClient trader(sim->caPem());
  ASSERT_EQ(trader.open(otp.json()["data"]["url"].get<std::string>()), 101);
  auto quote = trader.call({{"proposal", 1},
                            {"amount", 1},
                            {"basis", "stake"},
                            {"contract_type", "CALL"},
                            {"currency", "USD"},
                            {"duration", 5},
                            {"duration_unit", "t"},
                            {"underlying_symbol", "1HZ75V"},
                            {"req_id", 1}});
  ASSERT_TRUE(quote.contains("proposal")) << quote.dump();
  auto bought = trader.call(
      {{"buy", quote["proposal"]["id"]}, {"price", quote["proposal"]["ask_price"]}, {"req_id", 2}});
  ASSERT_TRUE(bought.contains("buy")) << bought.dump();

  sim->advance(5s);
  ASSERT_EQ(sim->ledger().size(), 1u);
  EXPECT_EQ(sim->ledger()[0].status, "open") << "one tick short of its exit";
  sim->advance(1s);
  const auto entry = sim->ledger()[0];
  EXPECT_EQ(entry.symbol, "1HZ75V");
  EXPECT_NE(entry.status, "open");
  ASSERT_TRUE(entry.entry && entry.exit);
  EXPECT_EQ(entry.entry->epoch, kStartEpoch + 1);
  EXPECT_EQ(entry.exit->epoch, kStartEpoch + 6);
}

}  // namespace
}  // namespace nalvor::sim
