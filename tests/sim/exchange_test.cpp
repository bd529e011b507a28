// The exchange without sockets: frames in as text, frames out through a recorder, time moved by
// hand. Here go the properties that need many requests or long simulated spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "platform/error.h"

#include "sim/exchange.h"

namespace nalvor::sim {
namespace {

struct Recorder : Outbox {
  std::vector<std::pair<ConnectionId, std::string>> frames;
  std::vector<ConnectionId> dropped;
  void send(ConnectionId connection, std::string frame) override {
    frames.emplace_back(connection, std::move(frame));
  }
  void drop(ConnectionId connection, DropKind) override { dropped.push_back(connection); }

  std::vector<Doc> take() {
    std::vector<Doc> result;
    for (auto& [connection, text] : frames) result.push_back(Doc::parse(text, nullptr, false));
    frames.clear();
    return result;
  }
};

struct Desk {
  explicit Desk(ExchangeOptions options = {}) : exchange(std::move(options), out) {}
  ConnectionId connect(const std::string& account = "DOT90004580") {
    UpgradeVerdict verdict;
    verdict.accountId = account;
    return exchange.openConnection(verdict);
  }
  // Sends one request and returns every frame it produced.
  std::vector<Doc> request(ConnectionId connection, const Doc& message) {
    out.frames.clear();
    exchange.handleFrame(connection, message.dump());
    return out.take();
  }
  Recorder out;
  Exchange exchange;
};

Doc proposal(const char* type, double stake, int reqId) {
  Doc message = {{"proposal", 1},        {"amount", stake},
                 {"basis", "stake"},     {"contract_type", type},
                 {"currency", "USD"},    {"duration", 5},
                 {"duration_unit", "t"}, {"underlying_symbol", "R_100"},
                 {"req_id", reqId}};
  if (std::string(type).starts_with("DIGIT")) message["barrier"] = "3";
  return message;
}

// A whole trading session, as the frames it produced and the ledger it left.
std::vector<std::string> session(std::uint64_t seed) {
  ExchangeOptions options;
  options.seed = seed;
  Desk desk(options);
  auto connection = desk.connect();
  desk.exchange.handleFrame(
      connection, R"({"ticks":["R_10","R_25","R_50","R_75","R_100"],"subscribe":1,"req_id":1})");
  desk.exchange.handleFrame(connection, R"({"balance":1,"subscribe":1,"req_id":2})");
  desk.exchange.handleFrame(connection, R"({"proposal_open_contract":1,"subscribe":1,"req_id":3})");
  const char* types[] = {"CALL", "PUT", "DIGITMATCH", "DIGITDIFF"};
  for (int i = 0; i < 24; ++i) {
    desk.exchange.handleFrame(connection, proposal(types[i % 4], 1 + i % 3, 10 + i).dump());
    auto priced = Doc::parse(desk.out.frames.back().second);
    Doc buy = {{"buy", priced["proposal"]["id"]}, {"price", 10}, {"req_id", 100 + i}};
    desk.exchange.handleFrame(connection, buy.dump());
    desk.exchange.advanceTo(desk.exchange.now() + 7000);
  }
  desk.exchange.advanceTo(desk.exchange.now() + 30000);
  std::vector<std::string> record;
  for (auto& [id, text] : desk.out.frames) record.push_back(text);
  for (const auto& entry : desk.exchange.ledger()) {
    record.push_back(std::to_string(entry.contractId) + " " + entry.status + " " +
                     std::to_string(entry.exit->quote));
  }
  return record;
}

TEST(Exchange, OneSeedReplaysTheSameTicksRepliesAndResults) {
  auto first = session(9);
  auto second = session(9);
  ASSERT_GT(first.size(), 200u);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, session(10));
}

TEST(Exchange, StreamedTicksAreTheSameJsonAsEveryOtherFrame) {
  Desk desk;
  auto connection = desk.connect();
  auto first = desk.request(
      connection,
      {{"ticks", "R_50"}, {"subscribe", 1}, {"passthrough", {{"x", "\"quoted\""}}}, {"req_id", 5}});
  desk.exchange.advanceTo(desk.exchange.nextTickMs());
  ASSERT_EQ(desk.out.frames.size(), 1u);
  const auto& text = desk.out.frames[0].second;
  auto streamed = Doc::parse(text);
  EXPECT_EQ(streamed.dump(), text) << "members sorted and written as the JSON writer writes them";
  // The tick is the one a one-shot request now sees, and the rest repeats the first reply.
  EXPECT_EQ(streamed["tick"]["epoch"], first.at(0)["tick"]["epoch"].get<std::int64_t>() + 2);
  auto now = desk.request(connection, {{"ticks", "R_50"}}).at(0)["tick"];
  now["id"] = streamed["subscription"]["id"];
  EXPECT_EQ(streamed["tick"], now);
  streamed["tick"] = first[0]["tick"];
  EXPECT_EQ(streamed, first[0]);
}

TEST(Exchange, AConnectionHoldsAHundredStreamsAndForgetStopsOneAndFreesItsPlace) {
  Desk desk;
  auto connection = desk.connect();
  auto streamOf = [](const std::vector<Doc>& replies) {
    return replies.at(0)["subscription"]["id"].get<std::string>();
  };
  std::map<std::string, std::string> tickStreams;  // by symbol
  for (const char* symbol : {"R_10", "R_25", "R_50", "R_75"}) {
    tickStreams[symbol] =
        streamOf(desk.request(connection, {{"ticks", symbol}, {"subscribe", 1}, {"req_id", 1}}));
  }
  streamOf(desk.request(connection, {{"balance", 1}, {"subscribe", 1}, {"req_id", 2}}));
  streamOf(desk.request(connection, {{"transaction", 1}, {"subscribe", 1}, {"req_id", 3}}));
  for (int i = 0; i < 94; ++i) {
    auto priced = desk.request(connection, proposal("CALL", 1, 10));
    auto bought = desk.request(
        connection,
        {{"buy", priced.at(0)["proposal"]["id"]}, {"price", 10}, {"subscribe", 1}, {"req_id", 11}});
    ASSERT_TRUE(bought.at(0).contains("subscription")) << bought.at(0).dump();
  }
  ASSERT_EQ(desk.exchange.connections().at(0).subscriptions, 100u);

  Doc subscribe = {{"ticks", "R_100"}, {"subscribe", 1}, {"req_id", 20}};
  auto refused = desk.request(connection, subscribe);
  EXPECT_EQ(refused.at(0)["error"]["code"], "RateLimit");
  EXPECT_EQ(refused.at(0)["msg_type"], "tick");
  EXPECT_FALSE(desk.request(connection, {{"ticks", "R_100"}}).at(0).contains("error"))
      << "a single tick is no stream";

  auto forgotten = desk.request(connection, {{"forget", tickStreams["R_10"]}, {"req_id", 21}});
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(forgotten[0]["msg_type"], "forget");
  EXPECT_EQ(forgotten[0]["forget"], 1);
  EXPECT_EQ(forgotten[0]["req_id"], 21);
  EXPECT_EQ(forgotten[0]["echo_req"]["forget"], tickStreams["R_10"]);
  tickStreams["R_100"] = streamOf(desk.request(connection, subscribe));
  EXPECT_EQ(desk.request(connection, {{"forget", tickStreams["R_10"]}}).at(0)["forget"], 0);

  // A forgotten stream sends nothing more; its symbol may be followed again.
  desk.out.frames.clear();
  desk.exchange.advanceTo(desk.exchange.nextTickMs());
  std::vector<std::string> ticked;
  for (const auto& frame : desk.out.take()) {
    if (frame["msg_type"] == "tick") ticked.push_back(frame["tick"]["symbol"]);
  }
  EXPECT_EQ(ticked, (std::vector<std::string>{"R_25", "R_50", "R_75", "R_100"}));
  auto forgetAll =
      desk.request(connection, {{"forget_all", {"ticks", "balance"}}, {"req_id", 22}}).at(0);
  EXPECT_EQ(forgetAll["msg_type"], "forget_all");
  EXPECT_EQ(forgetAll["forget_all"].size(), 5u);
  for (const char* symbol : {"R_25", "R_50", "R_75", "R_100"}) {
    EXPECT_NE(std::find(forgetAll["forget_all"].begin(), forgetAll["forget_all"].end(),
                        tickStreams[symbol]),
              forgetAll["forget_all"].end())
        << symbol;
  }
  EXPECT_EQ(desk.exchange.connections().at(0).subscriptions, 95u);
  desk.out.frames.clear();
  desk.exchange.advanceTo(desk.exchange.nextTickMs());
  for (const auto& frame : desk.out.take()) EXPECT_NE(frame["msg_type"], "tick");
  EXPECT_EQ(desk.request(connection, {{"forget_all", "ticks"}}).at(0)["forget_all"], Doc::array());
  EXPECT_FALSE(
      desk.request(connection, {{"ticks", "R_10"}, {"subscribe", 1}}).at(0).contains("error"));
}

TEST(Exchange, EnforcesTheCallBudgetsPerConnection) {
  Desk desk;
  auto connection = desk.connect();
  auto other = desk.connect();
  int limited = 0;
  for (int i = 1; i <= 361; ++i) {
    auto replies = desk.request(connection, proposal("CALL", 1, i));
    if (replies.at(0).contains("error")) {
      EXPECT_EQ(replies[0]["error"]["code"], "RateLimit");
      EXPECT_EQ(i, 361);
      ++limited;
    }
  }
  EXPECT_EQ(limited, 1);
  // The budget is the connection's own, and a new minute brings a new one.
  EXPECT_FALSE(desk.request(other, proposal("CALL", 1, 1)).at(0).contains("error"));
  desk.exchange.advanceTo(desk.exchange.now() + 60000);
  EXPECT_FALSE(desk.request(connection, proposal("CALL", 1, 400)).at(0).contains("error"));

  for (int i = 1; i <= 10; ++i) {
    EXPECT_EQ(desk.request(other, {{"ping", 1}}).at(0)["ping"], "pong");
  }
  EXPECT_EQ(desk.request(other, {{"ping", 1}}).at(0)["error"]["code"], "RateLimit");

  ExchangeOptions unlimited;
  unlimited.rateLimits = false;
  Desk free(unlimited);
  auto loose = free.connect();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(free.request(loose, {{"ping", 1}}).at(0)["ping"], "pong");
  }
}

TEST(Exchange, HoldsBackOrSwallowsTheNextReplyOfAKind) {
  Desk desk;
  auto connection = desk.connect();
  desk.exchange.delayNextReply("ping", 5000);
  EXPECT_TRUE(desk.request(connection, {{"ping", 1}, {"req_id", 1}}).empty());
  // Other calls, and the next ping, are not held.
  EXPECT_EQ(desk.request(connection, {{"time", 1}, {"req_id", 2}}).size(), 1u);
  EXPECT_EQ(desk.request(connection, {{"ping", 1}, {"req_id", 3}}).at(0)["req_id"], 3);
  desk.exchange.advanceTo(desk.exchange.now() + 4999);
  EXPECT_TRUE(desk.out.take().empty());
  desk.exchange.advanceTo(desk.exchange.now() + 1);
  auto late = desk.out.take();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0]["req_id"], 1);

  desk.exchange.swallowNextReply("ping");
  EXPECT_TRUE(desk.request(connection, {{"ping", 1}, {"req_id", 4}}).empty());
  desk.exchange.advanceTo(desk.exchange.now() + 60000);
  EXPECT_TRUE(desk.out.take().empty());
}

// A silenced connection stays open and hears nothing more: no reply, no stream, no held-back
// reply; what it sends is recorded but not carried out. Other and later connections are served.
TEST(Exchange, ASilencedConnectionHearsNothingAndItsRequestsAreNotCarriedOut) {
  Desk desk;
  auto silent = desk.connect();
  auto other = desk.connect();
  for (auto connection : {silent, other}) {
    desk.request(connection, {{"ticks", "R_100"}, {"subscribe", 1}, {"req_id", 1}});
  }
  desk.exchange.delayNextReply("time", 1000);
  desk.request(silent, {{"time", 1}, {"req_id", 2}});
  desk.exchange.silence(silent);

  auto priced = desk.request(silent, proposal("CALL", 1, 3));
  EXPECT_TRUE(priced.empty());
  Doc terms = proposal("CALL", 1, 0);
  terms.erase("proposal");
  terms.erase("req_id");
  auto bought =
      desk.request(silent, {{"buy", "1"}, {"price", 10}, {"parameters", terms}, {"req_id", 4}});
  EXPECT_TRUE(bought.empty());
  EXPECT_TRUE(desk.exchange.ledger().empty());
  EXPECT_EQ(desk.exchange.clientFrames().back().connection, silent);
  desk.exchange.sendMalformed(std::nullopt, "{");
  desk.exchange.advanceTo(desk.exchange.now() + 10000);
  for (const auto& [connection, text] : desk.out.frames) EXPECT_EQ(connection, other);
  EXPECT_FALSE(desk.out.frames.empty());

  auto later = desk.connect();
  EXPECT_EQ(desk.request(later, {{"ping", 1}, {"req_id", 5}}).at(0)["ping"], "pong");
  auto listed = desk.exchange.connections();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(listed[0].open && listed[0].silent);
  EXPECT_FALSE(listed[1].silent || listed[2].silent);
}

TEST(Exchange, ChaosKnobsInjectTheirFaults) {
  Desk desk;
  auto connection = desk.connect();
  desk.exchange.setChaos({.malformedFrameRate = 1.0});
  auto frames = desk.request(connection, {{"ping", 1}});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_TRUE(frames[0].is_discarded());
  EXPECT_EQ(frames[1]["ping"], "pong");

  desk.exchange.setChaos({.delayedReplyRate = 1.0, .replyDelayMs = 11000});
  EXPECT_TRUE(desk.request(connection, {{"ping", 1}}).empty());
  desk.exchange.advanceTo(desk.exchange.now() + 11000);
  EXPECT_EQ(desk.out.take().size(), 1u);

  desk.exchange.setChaos({.restFailureRate = 1.0});
  RestRequest accounts{"GET",
                       "/trading/v1/options/accounts",
                       {{"Authorization", "Bearer t"}, {"Deriv-App-ID", "1"}},
                       ""};
  for (int i = 0; i < 8; ++i) EXPECT_GE(desk.exchange.handleRest(accounts).status, 500);

  // Every second contract cuts the connection that bought it; the contracts settle regardless.
  desk.exchange.setChaos({.dropEveryContracts = 2});
  for (int i = 0; i < 2; ++i) {
    auto replies = desk.request(connection, proposal("CALL", 1, 10 + i));
    desk.request(connection, {{"buy", replies.at(0)["proposal"]["id"]}, {"price", 1}});
  }
  EXPECT_EQ(desk.out.dropped, std::vector<ConnectionId>{connection});
  EXPECT_FALSE(desk.exchange.connections().at(0).open);
  desk.exchange.advanceTo(desk.exchange.now() + 14000);
  for (const auto& entry : desk.exchange.ledger()) EXPECT_NE(entry.status, "open");
}

TEST(Exchange, ClosesConnectionsIdleForTheIdleTimeout) {
  ExchangeOptions options;
  options.idleTimeoutMs = 120000;
  Desk desk(options);
  auto quiet = desk.connect();
  auto chatty = desk.connect();
  for (int second = 30; second <= 150; second += 30) {
    desk.exchange.advanceTo(options.startMs + second * 1000);
    desk.exchange.handleFrame(chatty, R"({"ping":1})");
  }
  EXPECT_EQ(desk.out.dropped, std::vector<ConnectionId>{quiet});
}

// A recorded index ticks at its recording's own moments beside the model's indices, and nothing is
// priced on it while its recording has a gap, nor once it has been played to its end.
TEST(Exchange, ARecordedMarketTicksAtItsOwnEpochsAndPricesNothingInAGap) {
  Desk desk;
  const std::int64_t start = desk.exchange.now() / 1000;
  desk.exchange.playRecorded(
      "R_100", {{start + 1, 1000.25}, {start + 2, 1000.5}, {start + 30, 999}, {start + 31, 999.5}});
  auto connection = desk.connect();
  desk.request(connection, {{"ticks", {"R_100", "R_10"}}, {"subscribe", 1}});
  auto ticksUntil = [&](std::int64_t epoch) {
    desk.exchange.advanceTo(epoch * 1000);
    std::vector<std::tuple<std::string, std::int64_t, double>> ticks;
    for (const auto& frame : desk.out.take()) {
      if (frame["msg_type"] != "tick") continue;
      ticks.emplace_back(frame["tick"]["symbol"], frame["tick"]["epoch"], frame["tick"]["quote"]);
    }
    return ticks;
  };
  using Ticks = std::vector<std::tuple<std::string, std::int64_t, double>>;
  auto priced = [&] {
    return !desk.request(connection, proposal("CALL", 1, 1)).at(0).contains("error");
  };

  EXPECT_TRUE(priced()) << "before its first tick the market is open";
  desk.out.frames.clear();
  auto first = ticksUntil(start + 2);
  EXPECT_EQ(std::count(first.begin(), first.end(), Ticks::value_type{"R_100", start + 1, 1000.25}),
            1);
  EXPECT_EQ(std::count(first.begin(), first.end(), Ticks::value_type{"R_100", start + 2, 1000.5}),
            1);
  EXPECT_EQ(std::count_if(first.begin(), first.end(),
                          [](const auto& tick) { return std::get<0>(tick) == "R_10"; }),
            1)
      << "the model's index goes on ticking on its two-second grid";

  // 28 s without a tick: a gap.
  auto refused = desk.request(connection, proposal("CALL", 1, 2)).at(0);
  EXPECT_EQ(refused["error"]["code"], "ContractBuyValidationError");
  auto inGap = ticksUntil(start + 29);
  EXPECT_EQ(std::count_if(inGap.begin(), inGap.end(),
                          [](const auto& tick) { return std::get<0>(tick) == "R_100"; }),
            0);
  EXPECT_FALSE(priced());
  auto after = ticksUntil(start + 30);
  EXPECT_EQ(std::count(after.begin(), after.end(), Ticks::value_type{"R_100", start + 30, 999}), 1);
  EXPECT_TRUE(priced());
  ticksUntil(start + 40);
  EXPECT_EQ(desk.exchange.recordedTicksPlayed(), 4u);
  EXPECT_EQ(desk.exchange.lastTick("R_100")->epoch, start + 31);
  EXPECT_FALSE(priced()) << "a recording played to its end has no more prices";

  EXPECT_THROW(desk.exchange.playRecorded("R_50", {{start + 1, 182}}), Error)
      << "a recorded tick before now";
  EXPECT_THROW(desk.exchange.playRecorded("R_50", {{start + 50, 182}, {start + 50, 183}}), Error);
}

}  // namespace
}  // namespace nalvor::sim
