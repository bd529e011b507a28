// What the desk does with each kind of refusal the broker documents, against the simulator over
// loopback TLS with the program's real network clients: the status line, the AUTO-TRADE switch,
// whether the client goes on, and what it sends afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broker/broker_client.h"
#include "broker/broker_error.h"
#include "platform/clock.h"
#include "simulated_broker.h"
#include "trading/trading_desk.h"

namespace nalvor::trading {
namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "refusals-token";
const std::string kTokenRejected = std::string("Failed: ") + broker::kTokenRejected;
// The trader's clock runs this much faster than real time: a 10 s period lasts 250 ms, and the
// rest of a minute's rate-limit window at most 1.5 s.
constexpr double kTraderSpeed = 40;

// One broker, one connected client and one desk, fresh for every row.
struct Desk {
  Desk() {
    sim::SimulatorOptions options;
    options.speed = 1000;
    broker = std::make_unique<support::SimulatedBroker>(options, kTraderSpeed);
    broker->start();
    // The trader's clock runs kTraderSpeed times faster than real time, so the connect's 10 s time
    // limit is 250 ms of real time, which a loaded machine (or Wine) can miss. What each row checks
    // begins once connected: a connect that timed out is made again with a new client.
    support::Connection connection;
    for (int attempt = 0; attempt < 3 && !connection.connected; ++attempt) {
      client = broker->client(kToken, "1089");
      connection = broker->connect(client, "demo", nullptr, 10s);
      if (connection.failure != "TIMEOUT") break;
    }
    EXPECT_TRUE(connection.connected) << connection.failure;
    auto record = [this] {
      if (shown.empty() || shown.back() != status.text()) shown.push_back(status.text());
    };
    desk = std::make_unique<TradingDesk>(broker->clock, broker->io.get_executor(), status, record);
    desk->attachClient(client);
  }
  ~Desk() {
    client->close();
    desk.reset();
    broker->runUntil([] { return false; }, 20ms);
  }

  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return broker->runUntil(done, limit);
  }
  // The frames the client sent of one call.
  std::size_t sent(const std::string& call) {
    std::size_t count = 0;
    for (const auto& frame : broker->sim.clientFrames()) {
      if (Json::parse(frame.text).contains(call)) ++count;
    }
    return count;
  }
  std::size_t restCalls() { return broker->sim.restCalls().size(); }
  bool statusIs(const std::string& text) const { return status.text() == text; }

  std::unique_ptr<support::SimulatedBroker> broker;
  std::shared_ptr<broker::BrokerClient> client;
  StatusLine status;
  std::vector<std::string> shown;  // every status text the desk showed, in order
  std::unique_ptr<TradingDesk> desk;
};

struct Refusal {
  const char* situation;
  // Sets the refusal up and starts what meets it.
  std::function<void(Desk&)> arrange;
  std::string status;  // what the status line ends on
  bool autoTradeAfter;
  bool tokenRejected;
  // What the client sent, and did not send, afterwards.
  std::function<void(Desk&)> check;
};

void autoTrade(Desk& d) { d.desk->setAutoTrade(true); }

// No more REST calls over a few periods of the trader's clock.
void noMoreRestCalls(Desk& d) {
  const auto calls = d.restCalls();
  d.runUntil([] { return false; }, 1s);
  EXPECT_EQ(d.restCalls(), calls);
  EXPECT_FALSE(d.client->isOpen());
}

TEST(BrokerRefusals, EachKindOfRefusalEndsAsItMeans) {
  const Refusal refusals[] = {
      {"token revoked, found at the reconnection's account list",
       [](Desk& d) {
         autoTrade(d);
         d.broker->sim.revokeToken(kToken);
         d.broker->sim.drop(std::nullopt);
       },
       kTokenRejected, false, true, noMoreRestCalls},
      {"token revoked, found by the next call on the open socket",
       [](Desk& d) {
         autoTrade(d);
         d.broker->sim.revokeToken(kToken);
       },
       kTokenRejected, false, true,
       [](Desk& d) {
         EXPECT_EQ(d.restCalls(), 2u) << "only the connect's own";
         EXPECT_EQ(d.sent("buy"), 0u);
         noMoreRestCalls(d);
       }},
      {"market closed, automatic trade",
       [](Desk& d) {
         d.broker->sim.setMarketClosed("R_100", true);
         autoTrade(d);
       },
       "HALTED: This market is presently closed.", false, false,
       [](Desk& d) {
         d.runUntil([] { return false; }, 600ms);
         EXPECT_EQ(d.sent("proposal"), 1u) << "halted after the first refusal";
         EXPECT_EQ(d.sent("buy"), 0u);
       }},
      {"market closed, manual trade",
       [](Desk& d) {
         d.broker->sim.setMarketClosed("R_100", true);
         d.desk->buy();
       },
       "Trade failed: This market is presently closed.", false, false, nullptr},
      {"contract not offered",
       [](Desk& d) {
         d.broker->sim.failNextCall("proposal", "OfferingsValidationError",
                                    "Trading is not offered for this asset.");
         autoTrade(d);
       },
       "HALTED: Trading is not offered for this asset.", false, false, nullptr},
      {"symbol not traded",
       [](Desk& d) {
         d.broker->sim.failNextCall("proposal", "InvalidSymbol", "Symbol R_100 is invalid.");
         autoTrade(d);
       },
       "HALTED: Symbol R_100 is invalid.", false, false, nullptr},
      {"contract cannot be made",
       [](Desk& d) {
         d.broker->sim.failNextCall("buy", "ContractCreationFailure", "Cannot create contract.");
         autoTrade(d);
       },
       "HALTED: Cannot create contract.", false, false, nullptr},
      {"buy over the rate limit",
       [](Desk& d) {
         d.broker->sim.failNextCall("buy", "RateLimit", "You have reached the rate limit for buy.");
         autoTrade(d);
       },
       "Trade failed: You have reached the rate limit for buy.", true, false,
       [](Desk& d) {
         // The refused buy is not sent again, and no trade starts until the window is over.
         ASSERT_TRUE(d.client->rateLimitWait("buy"));
         EXPECT_TRUE(d.client->rateLimitWait("proposal_open_contract"));
         EXPECT_FALSE(d.client->rateLimitWait("portfolio"));
         const auto proposals = d.sent("proposal");
         EXPECT_EQ(d.sent("buy"), 1u);
         // Looked at between slices of the loop: a tick that comes just after the wait, in the
         // slice where it ends, may rightly propose.
         bool proposedWhileWaiting = false;
         ASSERT_TRUE(d.runUntil([&] {
           const bool waiting = d.client->rateLimitWait("buy").has_value();
           if (waiting && d.sent("proposal") != proposals) proposedWhileWaiting = true;
           return !waiting;
         }));
         EXPECT_FALSE(proposedWhileWaiting) << "a tick during the wait was skipped";
         EXPECT_EQ(std::count(d.shown.begin(), d.shown.end(), "Trade failed: RATE_LIMITED"), 0)
             << "nor tried";
         EXPECT_EQ(d.sent("buy"), 1u);
         EXPECT_TRUE(d.desk->state().autoTrade);
         EXPECT_TRUE(d.runUntil([&] { return d.sent("buy") == 2u; }))
             << "trading goes on once the wait is over";
       }},
      {"price moved once",
       [](Desk& d) {
         d.broker->sim.failNextCall("buy", "PriceMoved");
         d.desk->buy();
       },
       "", false, false,
       [](Desk& d) {
         ASSERT_TRUE(d.runUntil([&] { return d.status.text().rfind("Contract ", 0) == 0; }))
             << d.status.text();
         EXPECT_EQ(d.sent("proposal"), 2u) << "exactly one new proposal";
         EXPECT_EQ(d.sent("buy"), 2u);
         EXPECT_EQ(d.broker->sim.ledger().size(), 1u);
       }},
      {"price moved twice",
       [](Desk& d) {
         d.broker->sim.failNextCall("buy", "PriceMoved", "The price moved.");
         d.broker->sim.failNextCall("buy", "PriceMoved", "The price moved again.");
         d.desk->buy();
       },
       "Trade failed: The price moved again.", false, false,
       [](Desk& d) {
         EXPECT_EQ(d.sent("proposal"), 2u);
         EXPECT_EQ(d.sent("buy"), 2u);
         EXPECT_TRUE(d.broker->sim.ledger().empty());
       }},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.situation);
    Desk d;
    r.arrange(d);
    if (!r.status.empty()) {
      EXPECT_TRUE(d.runUntil([&] { return d.statusIs(r.status); })) << d.status.text();
    }
    EXPECT_EQ(d.desk->state().autoTrade, r.autoTradeAfter);
    EXPECT_EQ(d.client->tokenRejected(), r.tokenRejected);
    if (r.check) r.check(d);
  }
}

// After a REST 429 the reconnection waits as long as the broker's Retry-After asks, which is
// longer than its own backoff.
TEST(BrokerRefusals, AReconnectionWaitsOutTheRestRetryAfter) {
  Desk d;
  d.broker->sim.failNextRest({429, std::nullopt, 30});
  const auto before = d.restCalls();
  d.broker->sim.drop(std::nullopt);
  ASSERT_TRUE(d.runUntil([&] { return d.restCalls() == before + 1; }));
  const auto limited = d.broker->clock.now();
  ASSERT_TRUE(d.runUntil([&] { return d.restCalls() >= before + 2; }));
  EXPECT_GE(d.broker->clock.now() - limited, 29s);
  EXPECT_TRUE(d.runUntil([&] { return d.client->isOpen(); }));
  EXPECT_FALSE(d.client->tokenRejected());
}

}  // namespace
}  // namespace nalvor::trading
