// A connection counts as alive only while the broker is heard: silent sockets, stopped tick
// streams and a machine waking from sleep renew the connection.
#include <gmock/gmock.h>

#include <functional>

#include "broker_fixture.h"
#include "platform/log.h"

namespace nalvor::broker {
namespace {

using namespace std::chrono_literals;
using namespace fixture;
using ::testing::HasSubstr;
using ::testing::Not;

Json tick(const std::string& symbol, double quote) {
  return {{"msg_type", "tick"}, {"tick", {{"quote", quote}, {"symbol", symbol}}}};
}

class LivenessTest : public BrokerTest {
 protected:
  // Whether the client gave up the socket it opened first.
  bool renewed() const {
    return sockets.created.front()->closedByClient && !statuses.empty() &&
           statuses.front() == "Reconnecting...";
  }

  void subscribeTicks(const std::string& symbol) {
    start(client->subscribeTicks(symbol, [](std::span<const double>) {}));
  }

  // Moves time on by `span`, answering every heartbeat at once, so that only ticks and the clocks
  // are watched.
  void advanceAnswering(platform::Millis span) {
    for (auto end = clock.now() + span; clock.now() < end;) {
      auto written = socket().frames.size();
      clock.advance(1s);
      if (socket().isOpen() && socket().frames.size() > written &&
          socket().frames.back() == R"({"ping":1})") {
        receive(pong());
      }
    }
  }
};

// A broker that keeps the socket open and says nothing from the moment it last answered a
// heartbeat: the next heartbeat, its five seconds and the two-second reconnection delay later,
// the client is on a new socket: 37 s, plus the connect steps (each REST step has 10 s), well
// within 75 s.
TEST_F(LivenessTest, ASilentBrokerIsReplacedWithinTheBound) {
  connectOpen();
  clock.advance(30s);
  receive(pong());
  auto waiting = start(client->send({{"time", 1}}));
  platform::LogCapture logCapture;

  clock.advance(34999ms);
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(client->isOpen());
  clock.advance(1ms);
  auto log = logCapture.text();
  EXPECT_THAT(log, HasSubstr("The connection to Deriv is renewed: nothing came within 5 s of a "
                             "heartbeat"));
  EXPECT_THAT(log, Not(HasSubstr(kToken)));
  EXPECT_THAT(log, Not(HasSubstr("one-time")));
  EXPECT_EQ(statuses, (Statuses{"Reconnecting..."}));
  EXPECT_TRUE(sockets.created.front()->closedByClient);
  EXPECT_FALSE(client->isOpen());
  // The request written to the silent socket fails at its own time limit, as before.
  EXPECT_EQ(waiting->error, "TIMEOUT");

  clock.advance(1999ms);
  EXPECT_EQ(sockets.created.size(), 1u);
  clock.advance(1ms);
  ASSERT_EQ(sockets.created.size(), 2u);
  socket().accept();
  clock.settle();
  EXPECT_EQ(statuses, (Statuses{"Reconnecting...", "Fetching Account...", "Opening WebSocket...",
                                "Connected"}));
  EXPECT_TRUE(client->isOpen());
}

// A broker that accepts every connection and never answers is left every 37 s, not faster: each
// new socket starts its reconnection delay over at two seconds.
TEST_F(LivenessTest, ABrokerThatNeverAnswersIsRetriedAtTheSamePaceWithoutAStorm) {
  connectOpen();
  for (std::size_t attempt = 2; attempt <= 4; ++attempt) {
    clock.advance(36999ms);
    EXPECT_EQ(sockets.created.size(), attempt - 1);
    clock.advance(1ms);
    ASSERT_EQ(sockets.created.size(), attempt);
    socket().accept();
    clock.settle();
  }
  EXPECT_EQ(statuses.back(), "Connected");
}

// Which silences renew the connection and which do not.
TEST_F(LivenessTest, OnlyRealSilenceRenewsTheConnection) {
  struct Case {
    const char* situation;
    std::function<void()> script;
    bool renewed;
  } cases[] = {
      {"nothing for 5 s after a heartbeat", [&] { clock.advance(35s); }, true},
      {"the answer at 4.999 s",
       [&] {
         clock.advance(34999ms);
         receive(pong());
         clock.advance(5s);
       },
       false},
      {"another frame than the answer within 5 s",
       [&] {
         clock.advance(34s);
         receive({{"msg_type", "balance"}, {"balance", {{"balance", 5}, {"currency", "USD"}}}});
         clock.advance(1001ms);
       },
       false},
      {"an unreadable frame within 5 s",
       [&] {
         clock.advance(34s);
         socket().receive(R"({"msg_type":"tick",)");
         clock.advance(1001ms);
       },
       false},
      {"frames before the heartbeat only",
       [&] {
         clock.advance(29s);
         receive(pong());
         clock.advance(6s);
       },
       true},
      {"subscribed ticks that stop for 15 s",
       [&] {
         subscribeTicks("R_100");
         receive(tick("R_100", 1));
         advanceAnswering(14s);
         receive(tick("R_100", 2));
         advanceAnswering(15s);
       },
       true},
      {"subscribed ticks 14 s apart",
       [&] {
         subscribeTicks("R_100");
         for (int i = 0; i < 5; ++i) {
           receive(tick("R_100", i));
           advanceAnswering(14s);
         }
       },
       false},
      {"a tick subscription that never delivered",
       [&] {
         subscribeTicks("R_100");
         advanceAnswering(1min);
       },
       false},
      {"a replaced symbol whose new stream never delivered",
       [&] {
         subscribeTicks("R_10");
         receive(tick("R_10", 1));
         subscribeTicks("R_50");
         advanceAnswering(20s);
       },
       false},
      {"ticks of another symbol only",
       [&] {
         subscribeTicks("R_50");
         receive(tick("R_50", 1));
         for (int i = 0; i < 7; ++i) {
           receive(tick("R_10", i));
           advanceAnswering(2s);
         }
         clock.advance(1s);
       },
       true},
      {"the wall clock 60 s ahead (the machine slept)",
       [&] {
         clock.jumpWall(60s);
         clock.advance(2s);
       },
       true},
      {"the wall clock set back 60 s",
       [&] {
         clock.jumpWall(-60s);
         clock.advance(2s);
       },
       true},
      {"the wall clock 9 s ahead",
       [&] {
         clock.jumpWall(9s);
         advanceAnswering(1min);
       },
       false},
      {"the wall clock drifting 1 s every 2 s",
       [&] {
         for (int i = 0; i < 30; ++i) {
           clock.jumpWall(1s);
           advanceAnswering(2s);
         }
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.situation);
    freshClient();
    connectOpen();
    c.script();
    EXPECT_EQ(renewed(), c.renewed);
    // A renewal is a reconnection like any other.
    if (c.renewed) {
      clock.advance(2s);
      ASSERT_EQ(sockets.created.size(), 2u);
      socket().accept();
      clock.settle();
      EXPECT_EQ(statuses, (Statuses{"Reconnecting...", "Fetching Account...",
                                    "Opening WebSocket...", "Connected"}));
    }
  }
}

// Ticks stopping is noticed sooner than a silent heartbeat, and is logged with its own reason.
TEST_F(LivenessTest, StoppedTicksRenewFifteenSecondsAfterTheLastAndAreRenewedOnTheNewSocket) {
  connectOpen();
  subscribeTicks("R_100");
  receive(tick("R_100", 1));
  clock.advance(10s);
  receive(tick("R_100", 2));
  platform::LogCapture logCapture;
  clock.advance(14999ms);
  EXPECT_TRUE(statuses.empty());
  clock.advance(1ms);
  EXPECT_THAT(logCapture.text(), HasSubstr("renewed: the subscribed ticks stopped for 15 s"));
  EXPECT_EQ(statuses, (Statuses{"Reconnecting..."}));
  clock.advance(2s);
  socket().accept();
  clock.settle();
  EXPECT_EQ(socket().frames,
            (std::vector<std::string>{R"({"ticks":"R_100","subscribe":1,"req_id":2})"}));
}

TEST_F(LivenessTest, AWakeFromSleepIsNoticedWithinTheClockCheckAndLogged) {
  connectOpen();
  clock.advance(5s);
  platform::LogCapture logCapture;
  clock.jumpWall(8h);
  clock.advance(1s);
  EXPECT_THAT(logCapture.text(),
              HasSubstr("renewed: the wall clock moved 28800 s apart from the monotonic clock"));
  EXPECT_EQ(statuses, (Statuses{"Reconnecting..."}));
}

// A socket that closes by itself ends the watch with it: nothing of the old socket acts during
// the reconnection.
TEST_F(LivenessTest, ADroppedSocketTakesItsWatchWithIt) {
  connectOpen();
  subscribeTicks("R_100");
  receive(tick("R_100", 1));
  clock.advance(10s);
  http.holding = true;
  socket().drop();
  // Past the old stream's limit, the reconnection still looking the account up.
  clock.advance(9s);
  EXPECT_EQ(statuses, (Statuses{"Reconnecting...", "Fetching Account..."}));
}

TEST_F(LivenessTest, CloseLeavesNoTimerOfTheWatchAndALetGoClientIsGone) {
  connectOpen();
  subscribeTicks("R_100");
  receive(tick("R_100", 1));
  clock.advance(14s);
  receive(tick("R_100", 2));
  clock.advance(14s);
  receive(tick("R_100", 3));
  // Every timer of the watch running: the clock check, the ticks' limit, the heartbeat's.
  clock.advance(2s);
  ASSERT_EQ(socket().frames.back(), R"({"ping":1})");
  std::weak_ptr<BrokerClient> weak = client;
  client->close();
  EXPECT_EQ(clock.pendingTimers(), 0u);
  client.reset();
  EXPECT_TRUE(weak.expired());
  clock.jumpWall(1h);
  clock.advance(1h);
  EXPECT_TRUE(statuses.empty());
  EXPECT_EQ(sockets.created.size(), 1u);
  client = BrokerClient::create({clock, http, sockets, kRestBase, nullptr}, kToken, kAppId);
}

}  // namespace
}  // namespace nalvor::broker
