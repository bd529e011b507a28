// The tick history: the followed symbol's quotes only, from its one stream, and the streams no
// longer shown stopped at the broker, across symbol changes and reconnections.
#include <gmock/gmock.h>

#include "broker_fixture.h"
#include "platform/log.h"

namespace nalvor::broker {
namespace {

using namespace std::chrono_literals;
using fixture::BrokerTest;
using Quotes = std::vector<double>;

// Subscription ids as the broker draws them: 32 to 128 letters, digits, '_' or '-'.
std::string streamId(const std::string& name) { return name + "-0000-0000-0000-000000000000"; }

Json streamTick(const std::string& symbol, const std::string& stream, double quote) {
  return {{"msg_type", "tick"},
          {"subscription", {{"id", streamId(stream)}}},
          {"tick", {{"id", streamId(stream)}, {"quote", quote}, {"symbol", symbol}}}};
}

Json withReqId(Json message, int reqId) {
  message["req_id"] = reqId;
  return message;
}

class TickStreams : public BrokerTest {
 protected:
  // Follows `symbol` and answers the subscription with the first tick of stream `stream`.
  void follow(const std::string& symbol, const std::string& stream, double quote) {
    start(client->subscribeTicks(
        symbol, [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
    reply(streamTick(symbol, stream, quote));
  }

  std::vector<Json> sent(const char* kind) const {
    std::vector<Json> found;
    for (const auto& frame : sockets.newest().sentJson()) {
      if (frame.contains(kind)) found.push_back(frame);
    }
    return found;
  }

  std::vector<Quotes> shown;
};

TEST_F(TickStreams, ASymbolChangeStopsTheOldStreamFirstAndShowsOnlyTheNewSymbolsLastFifty) {
  connectOpen();
  follow("R_10", "aaaa", 6294.412);
  receive(streamTick("R_10", "aaaa", 6294.5));
  EXPECT_EQ(client->tickHistory(), (Quotes{6294.412, 6294.5}));

  start(client->subscribeTicks(
      "R_50", [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
  // The broker is asked to stop the old stream before the new one is asked for.
  auto frames = socket().sentJson();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[frames.size() - 2], (Json{{"forget", streamId("aaaa")}, {"req_id", 2}}));
  EXPECT_EQ(frames.back(), (Json{{"ticks", "R_50"}, {"subscribe", 1}, {"req_id", 3}}));
  // The chart empties at once.
  EXPECT_TRUE(client->tickHistory().empty());
  EXPECT_EQ(shown.back(), Quotes{});

  // Ticks of the old stream still on the way never enter, and it is not asked to stop twice.
  receive(streamTick("R_10", "aaaa", 6294.6));
  reply(streamTick("R_50", "bbbb", 1));
  for (int i = 2; i <= 60; ++i) {
    receive(streamTick("R_10", "aaaa", 9000 + i));
    receive(streamTick("R_50", "bbbb", i));
  }
  Quotes lastFifty;
  for (int i = 11; i <= 60; ++i) lastFifty.push_back(i);
  EXPECT_EQ(client->tickHistory(), lastFifty);
  EXPECT_EQ(shown.back(), lastFifty);
  EXPECT_EQ(sent("forget").size(), 1u);
}

TEST_F(TickStreams, OnlyTicksOfTheFollowedSymbolFromItsStreamEnter) {
  struct Case {
    const char* what;
    Json tick;  // "tick" members
    Json subscription;
    bool withReqIdOfTheStream;
    bool taken;
    bool stopped;  // the broker is asked to stop the stream it came from
  } cases[] = {
      {"the stream shown", {{"symbol", "R_50"}}, {{"id", streamId("bbbb")}}, false, true, false},
      {"the stream shown, no symbol",
       Json::object(),
       {{"id", streamId("bbbb")}},
       false,
       true,
       false},
      {"the stream's id in the tick only", {{"id", streamId("bbbb")}}, nullptr, false, true, false},
      {"the stream's request, no symbol, no id", Json::object(), nullptr, true, true, false},
      {"the followed symbol, no stream named", {{"symbol", "R_50"}}, nullptr, false, true, false},
      {"another symbol, no stream named", {{"symbol", "R_10"}}, nullptr, false, false, false},
      {"another symbol on the shown stream's id",
       {{"symbol", "R_10"}},
       {{"id", streamId("bbbb")}},
       false,
       false,
       false},
      {"neither symbol nor stream", Json::object(), nullptr, false, false, false},
      {"another stream, no symbol", Json::object(), {{"id", streamId("cccc")}}, false, false, true},
      {"a second stream of the followed symbol",
       {{"symbol", "R_50"}},
       {{"id", streamId("dddd")}},
       false,
       false,
       true},
  };
  connectOpen();
  follow("R_10", "aaaa", 1);
  follow("R_50", "bbbb", 2);
  const Json streamRequest = sent("ticks").back().at("req_id");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto before = client->tickHistory().size();
    const auto forgets = sent("forget").size();
    Json message = {{"msg_type", "tick"}, {"tick", c.tick}};
    message["tick"]["quote"] = 7;
    if (!c.subscription.is_null()) message["subscription"] = c.subscription;
    if (c.withReqIdOfTheStream) message["req_id"] = streamRequest;
    receive(message);
    EXPECT_EQ(client->tickHistory().size(), before + (c.taken ? 1 : 0));
    ASSERT_EQ(sent("forget").size(), forgets + (c.stopped ? 1 : 0));
    if (c.stopped) {
      EXPECT_EQ(sent("forget").back().at("forget"), c.subscription.at("id"));
    }
  }
}

TEST_F(TickStreams, AStreamAnsweredAfterItsSymbolWasLeftIsStoppedThen) {
  connectOpen();
  start(client->subscribeTicks(
      "R_10", [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
  start(client->subscribeTicks(
      "R_50", [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
  EXPECT_TRUE(sent("forget").empty());

  receive(withReqId(streamTick("R_10", "aaaa", 1), 1));
  ASSERT_EQ(sent("forget").size(), 1u);
  EXPECT_EQ(sent("forget")[0].at("forget"), streamId("aaaa"));
  EXPECT_TRUE(client->tickHistory().empty());
}

TEST_F(TickStreams, BackToASymbolWhoseFirstStreamIsStillUnansweredKeepsThatStream) {
  // The broker refuses a second stream of one symbol, so the first one is the one to keep.
  connectOpen();
  for (const char* symbol : {"R_10", "R_50", "R_10"}) {
    start(client->subscribeTicks(
        symbol, [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
  }
  receive(withReqId(streamTick("R_10", "aaaa", 1), 1));
  receive(withReqId(streamTick("R_50", "bbbb", 2), 2));
  receive({{"msg_type", "tick"},
           {"error", {{"code", "AlreadySubscribed"}, {"message", "You are already subscribed."}}},
           {"req_id", 3}});
  receive(streamTick("R_10", "aaaa", 3));
  EXPECT_EQ(client->tickHistory(), (Quotes{1, 3}));
  ASSERT_EQ(sent("forget").size(), 1u);
  EXPECT_EQ(sent("forget")[0].at("forget"), streamId("bbbb"));

  start(client->subscribeTicks(
      "R_100", [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
  EXPECT_EQ(sent("forget").back().at("forget"), streamId("aaaa"));
}

TEST_F(TickStreams, AForgetThatFailsIsOnlyLoggedAndNeverStopsTheNewStream) {
  struct Case {
    const char* what;
    Json reply;          // null: never answered
    const char* logged;  // null: nothing logged
  } cases[] = {
      {"stopped", {{"forget", 1}}, nullptr},
      {"refused", {{"error", {{"code", "RateLimit"}, {"message", "Too many"}}}}, "Too many"},
      {"no such stream", {{"forget", 0}}, "no such stream"},
      {"never answered", nullptr, "TIMEOUT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    freshClient();
    shown.clear();
    connectOpen();
    follow("R_10", "aaaa", 1);
    auto subscribed = start(client->subscribeTicks(
        "R_50", [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
    auto forget = sent("forget").at(0);
    auto ticks = sent("ticks").back();
    EXPECT_EQ(ticks.at("ticks"), "R_50");
    platform::LogCapture logCapture;
    reply(streamTick("R_50", "bbbb", 5));
    if (c.reply.is_null()) {
      clock.advance(10s);
    } else {
      Json answer = c.reply;
      answer["msg_type"] = "forget";
      answer["req_id"] = forget.at("req_id");
      receive(answer);
    }
    auto log = logCapture.text();
    if (c.logged) {
      EXPECT_THAT(log, ::testing::AllOf(::testing::HasSubstr("not stopped"),
                                        ::testing::HasSubstr(c.logged)));
    } else {
      EXPECT_EQ(log, "");
    }
    EXPECT_TRUE(subscribed->succeeded()) << subscribed->error;
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(shown.back(), Quotes{5});
  }
}

TEST_F(TickStreams, AReconnectionRenewsTheFollowedSymbolAndTheNextChangeStopsTheRenewedStream) {
  connectOpen();
  follow("R_10", "aaaa", 1);
  follow("R_50", "bbbb", 2);
  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();
  ASSERT_EQ(sent("ticks").size(), 1u);
  EXPECT_EQ(sent("ticks")[0].at("ticks"), "R_50");
  EXPECT_TRUE(sent("forget").empty()) << "streams of the old connection ended with it";

  // The renewed stream's reply names its new id; the history of the same symbol goes on.
  reply(streamTick("R_50", "eeee", 3));
  EXPECT_EQ(client->tickHistory(), (Quotes{2, 3}));
  // Another connection's id is no stream of this one.
  receive(streamTick("R_50", "bbbb", 99));
  EXPECT_EQ(client->tickHistory(), (Quotes{2, 3}));

  start(client->subscribeTicks(
      "R_100", [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
  auto forgets = sent("forget");
  ASSERT_FALSE(forgets.empty());
  EXPECT_EQ(forgets.back().at("forget"), streamId("eeee"));
}

TEST_F(TickStreams, AChangeWhileTheSocketIsDownStopsNothingAndTheRenewalFollowsTheNewSymbol) {
  connectOpen();
  follow("R_10", "aaaa", 1);
  socket().drop();
  auto refused = start(client->subscribeTicks(
      "R_50", [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
  EXPECT_EQ(refused->error, "WS_NOT_OPEN");
  EXPECT_TRUE(client->tickHistory().empty());
  clock.advance(2s);
  socket().accept();
  clock.settle();
  EXPECT_TRUE(sent("forget").empty());
  ASSERT_EQ(sent("ticks").size(), 1u);
  EXPECT_EQ(sent("ticks")[0].at("ticks"), "R_50");
  reply(streamTick("R_50", "ffff", 4));
  EXPECT_EQ(shown.back(), Quotes{4});
}

// Each tick taken reaches the followed-tick callback with its epoch and pip size; the first after a
// follow or a renewed socket says so, since ticks before it may have been missed.
TEST_F(TickStreams, TheFollowedTickCallbackMarksTheFirstTickOfEachFollowAndSocket) {
  std::vector<FollowedTick> seen;
  client->setFollowedTickCallback([&](const FollowedTick& tick) { seen.push_back(tick); });
  connectOpen();
  auto withEpoch = [](Json message, std::int64_t epoch, Json pipSize) {
    message["tick"]["epoch"] = epoch;
    message["tick"]["pip_size"] = std::move(pipSize);
    return message;
  };
  start(client->subscribeTicks(
      "R_100", [this](std::span<const double> q) { shown.emplace_back(q.begin(), q.end()); }));
  reply(withEpoch(streamTick("R_100", "aaaa", 1419.5), 100, 2));
  receive(withEpoch(streamTick("R_100", "aaaa", 1419.51), 102, 2.0));
  receive(withEpoch(streamTick("R_50", "zzzz", 182.6318), 102, 4));  // not followed
  receive(withEpoch(streamTick("R_100", "aaaa", 1419.52), 104, 0.01));
  follow("R_50", "bbbb", 182.6318);
  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();
  reply(withEpoch(streamTick("R_50", "cccc", 182.7), 110, 4));

  struct Seen {
    std::string symbol;
    double quote;
    std::optional<std::int64_t> epoch;
    std::optional<int> pipSize;
    bool first;
  };
  const Seen expected[] = {
      {"R_100", 1419.5, 100, 2, true},
      {"R_100", 1419.51, 102, 2, false},
      {"R_100", 1419.52, 104, std::nullopt, false},
      {"R_50", 182.6318, std::nullopt, std::nullopt, true},
      {"R_50", 182.7, 110, 4, true},
  };
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].symbol, expected[i].symbol);
    EXPECT_EQ(seen[i].quote, expected[i].quote);
    EXPECT_EQ(seen[i].epoch, expected[i].epoch);
    EXPECT_EQ(seen[i].pipSize, expected[i].pipSize);
    EXPECT_EQ(seen[i].first, expected[i].first);
  }
}

TEST_F(TickStreams, TheTickHistoryIsAskedOnceWithoutAStreamAndReadAsTheBrokerWritesIt) {
  connectOpen();
  auto history = start(client->fetchTickHistory("R_100", 1000));
  EXPECT_EQ(socket().sentJson().back(), (Json{{"ticks_history", "R_100"},
                                              {"end", "latest"},
                                              {"count", 1000},
                                              {"style", "ticks"},
                                              {"req_id", 1}}));
  reply(
      {{"msg_type", "history"},
       {"pip_size", 2},
       {"history", {{"prices", {1419.5, "1419.51", "x", 1419.6}}, {"times", {96, 98, 100, 102}}}}});
  ASSERT_TRUE(history->succeeded()) << history->error;
  // The pair whose price cannot be read is left out.
  EXPECT_EQ(
      history->value,
      (Json{{"prices", {1419.5, 1419.51, 1419.6}}, {"times", {96, 98, 102}}, {"pipSize", 2}}));

  struct Case {
    const char* what;
    Json reply;
    std::string error;  // "" when read
  };
  const Case cases[] = {
      {"refused",
       {{"msg_type", "history"},
        {"error", {{"code", "InvalidSymbol"}, {"message", "Symbol R_1 is invalid."}}}},
       "Symbol R_1 is invalid."},
      {"no history", {{"msg_type", "history"}}, "unreadable ticks_history reply: no history"},
      {"a minimum move for a pip size",
       {{"msg_type", "history"},
        {"pip_size", 0.01},
        {"history", {{"prices", {1}}, {"times", {1}}}}},
       ""},
      {"lists that do not pair",
       {{"msg_type", "history"}, {"history", {{"prices", {1, 2}}, {"times", {1}}}}},
       "unreadable ticks_history reply: prices and times do not pair"},
  };
  for (const auto& c : cases) {
    auto failed = start(client->fetchTickHistory("R_1", 10));
    reply(c.reply);
    EXPECT_EQ(failed->error, c.error) << c.what;
  }
}

}  // namespace
}  // namespace nalvor::broker
