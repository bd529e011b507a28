// What the client makes of the broker's refusals that concern it as a whole: a rejected token
// ends it, and a rate limit holds back the next request of its family, in virtual time.
#include <gmock/gmock.h>

#include "broker/broker_error.h"
#include "broker/messages.h"
#include "broker_fixture.h"

namespace nalvor::broker {
namespace {

using namespace std::chrono_literals;
using namespace fixture;

platform::HttpResult tooManyRequests(std::optional<std::chrono::seconds> retryAfter) {
  auto limited = answer(429, R"({"errors":[{"status":429,"code":"RateLimit"}]})");
  limited.response->retryAfter = retryAfter;
  return limited;
}

// An `InvalidToken` answer to the heartbeat, which waits for nothing, ends the client as a 401
// would: no reconnection, no more REST calls, and the callback once.
TEST_F(BrokerTest, AnInvalidTokenReplyToTheHeartbeatEndsTheClient) {
  int rejections = 0;
  client->setTokenRejectedCallback([&] { ++rejections; });
  connectOpen();
  const auto asked = http.requests.size();
  clock.advance(30s);
  receive({{"msg_type", "ping"}, {"error", {{"code", "InvalidToken"}, {"message", "Revoked."}}}});
  EXPECT_EQ(rejections, 1);
  EXPECT_TRUE(client->tokenRejected());
  EXPECT_FALSE(socket().isOpen());
  clock.advance(10min);
  EXPECT_EQ(http.requests.size(), asked);
  EXPECT_EQ(sockets.created.size(), 1u);
  EXPECT_TRUE(statuses.empty()) << statuses.front();
  EXPECT_EQ(rejections, 1);
}

TEST_F(BrokerTest, ARateLimitHoldsBackItsFamilyUntilTheNextMinuteWindow) {
  connectOpen();
  clock.advance(20s);  // the virtual wall clock now stands 20 s into its minute
  auto priced = start(client->getProposal({"R_100", "CALL", 1, 5, "t", std::nullopt}));
  reply({{"msg_type", "proposal"}, {"error", {{"code", "RateLimit"}, {"message", "Slow down."}}}});
  EXPECT_EQ(priced->error, "Slow down.");

  const auto written = socket().frames.size();
  auto buying = start(client->buy("p1", 1));
  EXPECT_EQ(buying->error, "RATE_LIMITED");
  EXPECT_EQ(socket().frames.size(), written) << "nothing sent while the family waits";
  EXPECT_EQ(client->rateLimitWait("sell"), 40s);
  EXPECT_FALSE(client->rateLimitWait("portfolio"));
  auto listing = start(client->portfolio());
  EXPECT_EQ(socket().frames.size(), written + 1) << "another family goes";

  clock.advance(12s);  // past the heartbeat, which is answered
  receive(pong());
  clock.advance(28s);
  EXPECT_FALSE(client->rateLimitWait("buy"));
  auto again = start(client->getProposal({"R_100", "CALL", 1, 5, "t", std::nullopt}));
  EXPECT_TRUE(Json::parse(socket().frames.back()).contains("proposal"));
}

// A reconnection begins with a REST call: after a 429 it waits as long as the broker asks, or,
// when it names no wait, until the next minute window, whichever is longer than the backoff.
TEST_F(BrokerTest, AReconnectionAfterARest429WaitsAsTheBrokerAsks) {
  struct Case {
    const char* situation;
    std::optional<std::chrono::seconds> retryAfter;
    std::chrono::seconds wait;
  } cases[] = {
      {"Retry-After 90 s", 90s, 90s},
      // Refused 32 s into the minute: the backoff's 4 s are shorter than the rest of it.
      {"no Retry-After", std::nullopt, 28s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    freshClient();
    // Whole minutes of the virtual wall clock, then half of one.
    clock.advance(60s - std::chrono::duration_cast<std::chrono::seconds>(
                            clock.wallNow().time_since_epoch() % 60s));
    clock.advance(30s);
    connectOpen();
    http.accountAnswers.push_back(tooManyRequests(c.retryAfter));
    socket().drop();
    clock.advance(2s);
    const auto asked = http.requests.size();
    clock.advance(c.wait - 1s);
    EXPECT_EQ(http.requests.size(), asked) << "not before the broker's wait is over";
    clock.advance(1s);
    EXPECT_GT(http.requests.size(), asked) << "the reconnection goes on";
    EXPECT_FALSE(client->tokenRejected());
  }
}

}  // namespace
}  // namespace nalvor::broker
