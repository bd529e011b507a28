// The broker client against the broker simulator over loopback TLS, with the program's real HTTP
// and WebSocket clients. The client's clock runs ten times faster than real time and the market
// moves only when a test steps it, so nothing waits for real durations.
#include <gmock/gmock.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "outcome.h"
#include "platform/log.h"
#include "simulated_broker.h"

namespace nalvor::broker {
namespace {

using namespace std::chrono_literals;
using fixture::Outcome;
using Statuses = std::vector<std::string>;

// The simulator is set up to accept this token and the client presents it; a later test also
// checks that it stays out of the log.
constexpr const char* kToken = "integration-token";
constexpr const char* kAppId = "1089";
// The account that connecting in demo mode must pick; it shows up in the path of the second REST
// call.
constexpr const char* kDemoAccount = "DOT90004580";
// The 10 s request limit lasts one real second; a 2 s reconnection delay 200 ms.
constexpr double kClientSpeed = 10;
// An upper bound on real waiting, never reached when things work.
constexpr auto kPatience = 20s;

// Each test gets its own simulator and client. Nothing on the client's side happens unless the
// event loop runs, so tests act through finish, runUntil and stepUntil and read the results in
// between.
class AgainstTheSimulator : public ::testing::Test {
 protected:
  static sim::SimulatorOptions simulatorOptions() {
    sim::SimulatorOptions options;
    // A fixed seed makes the quotes repeatable, which the price levels named in a test below rely
    // on.
    options.exchange.seed = 7;
    options.exchange.tokens = {kToken};
    options.startMs = 1767268801000;
    options.paused = true;
    return options;
  }

  void SetUp() override {
    simulated.start();
    client = simulated.client(kToken, kAppId, [] { return 0.0; });
  }

  void TearDown() override {
    client->close();
    // The condition never holds, so the loop simply runs for 50 ms and lets the closing work
    // proceed before the members are destroyed.
    runUntil([] { return false; }, 50ms);
  }

  // Runs the event loop until `done` holds, or gives up after kPatience of real time.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    return simulated.runUntil(done, limit);
  }

  // Starts the operation and runs the loop until it ends, whether it succeeds or fails. A time-out
  // is recorded without stopping the test, and the outcome is returned so that the caller can
  // judge success or the expected error.
  template <class T>
  std::shared_ptr<Outcome> finish(boost::asio::awaitable<T> operation) {
    auto outcome = fixture::startOn(io, std::move(operation));
    EXPECT_TRUE(runUntil([&] { return outcome->finished; })) << "the operation never ended";
    return outcome;
  }

  void connect() {
    auto connected =
        finish(client->connect("demo", [this](const std::string& s) { statuses.push_back(s); }));
    // A fatal check in a helper leaves only the helper; the test that called it goes on.
    ASSERT_TRUE(connected->succeeded()) << connected->error;
  }

  // Moves the market one tick at a time until `done` holds on the client's side, waiting after
  // each tick for `progress` to change (each tick brings an open contract an update).
  bool stepUntil(const std::function<bool()>& done, const std::function<std::size_t()>& progress,
                 int mostTicks) {
    // The condition is checked before every tick, so the market moves no further than needed and
    // not at all if it already holds.
    for (int i = 0; i < mostTicks && !done(); ++i) {
      // Read before the tick, so that the change it brings can be told from earlier ones.
      auto before = progress();
      sim.stepTicks(1);
      // A tick that brings no progress costs at most two real seconds, and then the next one is
      // tried.
      runUntil([&] { return done() || progress() != before; }, 2s);
    }
    return done();
  }

  // What the client wrote on the broker's connections since the last clearObservations, without
  // req_id and heartbeats.
  std::vector<Json> requestsSeen() {
    std::vector<Json> requests;
    for (const auto& frame : sim.clientFrames()) {
      auto request = Json::parse(frame.text);
      if (request.contains("ping")) continue;
      // Without its number a request can be compared with a literal, however many requests came
      // before it.
      request.erase("req_id");
      requests.push_back(request);
    }
    return requests;
  }

  // Must stay ahead of the two references, which are bound to its members, and of the client,
  // which is thereby destroyed first.
  support::SimulatedBroker simulated{simulatorOptions(), kClientSpeed};
  boost::asio::io_context& io = simulated.io;
  sim::Simulator& sim = simulated.sim;
  std::shared_ptr<BrokerClient> client;
  Statuses statuses;
};

TEST_F(AgainstTheSimulator, ConnectsAndStreamsBalanceAndTicks) {
  connect();
  EXPECT_EQ(statuses, (Statuses{"Fetching Account...", "Opening WebSocket...", "Connected"}));
  auto calls = sim.restCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "GET");
  EXPECT_EQ(calls[0].target, "/trading/v1/options/accounts?app_id=1089");
  EXPECT_EQ(calls[1].method, "POST");
  EXPECT_EQ(calls[1].target, std::string("/trading/v1/options/accounts/") + kDemoAccount + "/otp");
  EXPECT_EQ(calls[1].status, 200);

  std::vector<std::pair<double, std::string>> balances;
  auto balance = finish(client->subscribeBalance([&](double amount, const std::string& currency) {
    balances.emplace_back(amount, currency);
  }));
  EXPECT_TRUE(balance->succeeded()) << balance->error;
  ASSERT_FALSE(balances.empty());
  EXPECT_EQ(balances.back(), (std::pair<double, std::string>{*sim.balance(kDemoAccount), "USD"}));

  std::vector<double> seen;
  auto ticks = finish(client->subscribeTicks(
      "R_100", [&](std::span<const double> h) { seen.assign(h.begin(), h.end()); }));
  EXPECT_TRUE(ticks->succeeded()) << ticks->error;
  auto before = client->tickHistory().size();
  sim.stepTicks(3);
  ASSERT_TRUE(runUntil([&] { return client->tickHistory().size() == before + 3; }));
  EXPECT_EQ(seen, client->tickHistory());
  EXPECT_EQ(seen.back(), sim.lastTick("R_100")->quote);
}

TEST_F(AgainstTheSimulator, ASymbolChangeStopsTheOldStreamAtTheBrokerAndChartsOnlyTheNewSymbol) {
  connect();
  std::vector<double> seen;
  auto onTick = [&](std::span<const double> h) { seen.assign(h.begin(), h.end()); };
  finish(client->subscribeTicks("R_10", onTick));
  ASSERT_EQ(seen.size(), 1u);
  sim.clearObservations();
  finish(client->subscribeTicks("R_50", onTick));
  ASSERT_TRUE(runUntil([&] { return requestsSeen().size() >= 2; }));
  auto requests = requestsSeen();
  ASSERT_TRUE(requests[0].contains("forget")) << requests[0].dump();
  EXPECT_GE(requests[0]["forget"].get<std::string>().size(), 32u);
  EXPECT_EQ(requests[1], (Json{{"ticks", "R_50"}, {"subscribe", 1}}));
  EXPECT_EQ(sim.connections().at(0).subscriptions, 1u) << "only the new stream is left";

  sim.stepTicks(3);
  ASSERT_TRUE(runUntil([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen, client->tickHistory());
  EXPECT_EQ(seen.back(), sim.lastTick("R_50")->quote);
  // R_10 stands near 6294, R_50 near 183: not one quote of the old symbol entered.
  for (double quote : seen) EXPECT_LT(quote, 1000);
}

TEST_F(AgainstTheSimulator, AContractIsPricedBoughtAndFollowedToItsSettlement) {
  connect();
  auto priced = finish(client->getProposal({"R_10", "DIGITMATCH", 2.5, 5, "t", "7"}));
  ASSERT_TRUE(priced->succeeded()) << priced->error;
  auto bought =
      finish(client->buy(priced->value.at("id"), priced->value.at("askPrice").get<double>()));
  ASSERT_TRUE(bought->succeeded()) << bought->error;
  Json contractId = bought->value.at("contractId");
  ASSERT_TRUE(contractId.is_number_integer());

  std::vector<broker::ContractUpdate> updates;
  auto followed = finish(client->subscribeContract(
      contractId, [&](const broker::ContractUpdate& u) { updates.push_back(u); }));
  EXPECT_TRUE(followed->succeeded()) << followed->error;
  auto settled = [&] { return !updates.empty() && updates.back().sold; };
  ASSERT_TRUE(stepUntil(
      settled, [&] { return updates.size(); }, 10));

  auto ledger = sim.ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].contractId, contractId.get<std::int64_t>());
  EXPECT_EQ(ledger[0].stake, 2.5);
  EXPECT_EQ(updates.back().contractId, contractId);
  EXPECT_EQ(updates.back().status, ledger[0].status);

  // The broker's own refusals come back as its messages.
  auto tooSmall = finish(client->getProposal({"R_10", "CALL", 0.01, 5, "t", std::nullopt}));
  EXPECT_THAT(tooSmall->error, ::testing::Not(::testing::IsEmpty()));
  EXPECT_NE(tooSmall->error, "PROPOSAL_FAILED");
  auto stale = finish(client->buy(priced->value.at("id"), 2.5));
  EXPECT_THAT(stale->error, ::testing::Not(::testing::IsEmpty()));
}

TEST_F(AgainstTheSimulator, ADroppedConnectionIsRenewedAndAnOpenContractStillSettles) {
  connect();
  std::vector<double> balances;
  finish(client->subscribeBalance(
      [&](double amount, const std::string&) { balances.push_back(amount); }));
  finish(client->subscribeTicks("R_10", [](std::span<const double>) {}));
  finish(client->subscribeTicks("R_50", [](std::span<const double>) {}));
  auto priced = finish(client->getProposal({"R_50", "CALL", 1, 5, "t", std::nullopt}));
  ASSERT_TRUE(priced->succeeded()) << priced->error;
  auto bought =
      finish(client->buy(priced->value.at("id"), priced->value.at("askPrice").get<double>()));
  ASSERT_TRUE(bought->succeeded()) << bought->error;
  Json contractId = bought->value.at("contractId");
  std::vector<broker::ContractUpdate> updates;
  finish(client->subscribeContract(contractId,
                                   [&](const broker::ContractUpdate& u) { updates.push_back(u); }));
  ASSERT_TRUE(stepUntil([&] { return updates.size() >= 2; }, [&] { return updates.size(); }, 2));
  ASSERT_TRUE(runUntil([&] { return !balances.empty(); }));
  ASSERT_EQ(sim.ledger().at(0).status, "open");
  auto balancesBeforeDrop = balances.size();

  sim.clearObservations();
  statuses.clear();
  sim.drop(std::nullopt, sim::DropKind::Abrupt);
  ASSERT_TRUE(runUntil([&] { return !statuses.empty() && statuses.back() == "Connected"; }));
  EXPECT_EQ(statuses, (Statuses{"Reconnecting...", "Fetching Account...", "Opening WebSocket...",
                                "Connected"}));

  ASSERT_TRUE(runUntil([&] { return requestsSeen().size() >= 3; }));
  EXPECT_EQ(requestsSeen(),
            (std::vector<Json>{
                {{"balance", 1}, {"subscribe", 1}},
                {{"ticks", "R_50"}, {"subscribe", 1}},
                {{"proposal_open_contract", 1}, {"contract_id", contractId}, {"subscribe", 1}},
            }));
  // The renewed balance subscription answers with the balance.
  EXPECT_TRUE(runUntil([&] { return balances.size() > balancesBeforeDrop; }));

  auto settled = [&] { return !updates.empty() && updates.back().sold; };
  ASSERT_TRUE(stepUntil(
      settled, [&] { return updates.size(); }, 10));
  auto ledger = sim.ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(updates.back().status, ledger[0].status);
  // The settled balance is a message of its own, which may come after the contract's last update.
  const double settledBalance = *sim.balance(kDemoAccount);
  EXPECT_TRUE(runUntil([&] { return balances.back() == settledBalance; }))
      << balances.back() << " shown, " << settledBalance << " at the broker";
}

TEST_F(AgainstTheSimulator, FailedReconnectionsAreRetriedUntilOneGetsThrough) {
  connect();
  sim.failNextRest({503, std::nullopt});
  sim.refuseNextUpgrade(401);
  statuses.clear();
  platform::LogCapture logCapture;
  sim.drop(std::nullopt, sim::DropKind::CloseFrame);
  bool connected = runUntil([&] { return !statuses.empty() && statuses.back() == "Connected"; });
  auto log = logCapture.text();
  ASSERT_TRUE(connected);
  EXPECT_EQ(statuses, (Statuses{
                          "Reconnecting...",
                          "Fetching Account...",
                          "Disconnected",
                          "Reconnecting...",
                          "Fetching Account...",
                          "Opening WebSocket...",
                          "Disconnected",
                          "Reconnecting...",
                          "Fetching Account...",
                          "Opening WebSocket...",
                          "Connected",
                      }));
  EXPECT_THAT(log, ::testing::HasSubstr("Reconnection to Deriv failed: AUTH_FAILED"));
  EXPECT_THAT(log, ::testing::HasSubstr("Reconnection to Deriv failed: WS_ERROR"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr(kToken)));
  // Every one-time address is redacted: "otp=" is followed by the marker alone. (Plain code, not a
  // regular expression: GoogleTest's own on Windows knows no character classes.)
  for (auto at = log.find("otp="); at != std::string::npos; at = log.find("otp=", at + 1)) {
    EXPECT_EQ(log.compare(at + 4, 1, "<"), 0) << log.substr(at, 40);
  }

  auto answered = finish(client->send({{"time", 1}}));
  EXPECT_TRUE(answered->succeeded()) << answered->error;
}

// The real socket of a broker that stops answering without closing is let go without waiting
// for it, and a new connection serves the client.
TEST_F(AgainstTheSimulator, ABrokerThatFallsSilentIsLeftForANewConnection) {
  connect();
  statuses.clear();
  // The connection stays open and merely stops answering, so the client has to notice the silence
  // by itself.
  sim.silence(std::nullopt);
  // Four statuses make one full reconnection that succeeds at the first attempt.
  ASSERT_TRUE(runUntil([&] { return statuses.size() == 4; }));
  EXPECT_EQ(statuses, (Statuses{"Reconnecting...", "Fetching Account...", "Opening WebSocket...",
                                "Connected"}));
  // The new connection may be up before the broker sees the old one end, so both facts are awaited
  // together.
  ASSERT_TRUE(runUntil([&] {
    auto connections = sim.connections();
    return connections.size() == 2 && !connections[0].open;
  }));
  EXPECT_FALSE(sim.connections()[1].silent);
  auto answered = finish(client->send({{"time", 1}}));
  EXPECT_TRUE(answered->succeeded()) << answered->error;
}

}  // namespace
}  // namespace nalvor::broker
