// The "Last Digits" tab: filled at once from the broker's tick history when a symbol is followed,
// moved on by the stream, emptied by a symbol change, and drawn as the view model's `digits`.
#include <gmock/gmock.h>

#include "platform/log.h"
#include "screen_fixture.h"
#include "ui/digit_board.h"

namespace nalvor::ui {
namespace {

using namespace std::chrono_literals;

const std::string kStream = "0f4234c3-c8e7-f7fa-d7bc-e5d972fdc078";

Json tick(const std::string& symbol, double quote, std::int64_t epoch, int pipSize = 2) {
  return {{"msg_type", "tick"},
          {"subscription", {{"id", kStream}}},
          {"tick",
           {{"id", kStream},
            {"quote", quote},
            {"epoch", epoch},
            {"pip_size", pipSize},
            {"symbol", symbol}}}};
}

// A history of `count` R_100 ticks up to `lastEpoch`, the i-th ending in digit i % 10 except the
// latest `sevens`, which end in 7; quotes ending in 0 are written as JSON writes them (1419.5).
Json history(int count, std::int64_t lastEpoch, int sevens = 0) {
  Json prices = Json::array();
  Json times = Json::array();
  for (int i = 0; i < count; ++i) {
    const int digit = i >= count - sevens ? 7 : i % 10;
    prices.push_back(1419.5 + digit / 100.0);
    times.push_back(lastEpoch - 2 * (count - 1 - i));
  }
  return {{"msg_type", "history"},
          {"pip_size", 2},
          {"history", {{"prices", std::move(prices)}, {"times", std::move(times)}}}};
}

std::vector<std::size_t> counts(const Json& digits) {
  std::vector<std::size_t> result;
  for (const auto& bar : digits["bars"]) result.push_back(bar["count"]);
  return result;
}

class LastDigits : public testing::ScreenFixture {
 protected:
  LastDigits() { screen = makeScreen(); }

  Json digits() { return model()["trading"]["digits"]; }

  // Connects and answers the balance and the tick subscription with a first tick at `epoch`.
  void connectAndTick(double quote, std::int64_t epoch) {
    connect();
    reply(sent("balance")[0], {{"msg_type", "balance"}, {"balance", {{"balance", 5}}}});
    reply(sent("ticks")[0], tick("R_100", quote, epoch));
  }
};

TEST_F(LastDigits, TheHistoryFillsTheBarsAtOnceAndTheStreamMovesThemOn) {
  EXPECT_EQ(digits()["total"], 0) << "nothing before a connect";
  connectAndTick(1419.57, 2000);
  // The first tick asks the history of 1 000 ticks once, without a stream.
  auto asked = sent("ticks_history");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Json{{"ticks_history", "R_100"},
                            {"end", "latest"},
                            {"count", 1000},
                            {"style", "ticks"},
                            {"req_id", asked[0]["req_id"]}}));
  EXPECT_EQ(digits()["total"], 1) << "the first tick counts while the history is on its way";

  reply(asked[0], history(1000, 2000, 1));
  auto filled = digits();
  EXPECT_EQ(filled["title"], "R_100 Last Digits");
  EXPECT_EQ(filled["window"], 1000);
  EXPECT_EQ(filled["windows"], (Json{100, 500, 1000}));
  EXPECT_EQ(filled["total"], 1000);
  EXPECT_EQ(counts(filled),
            (std::vector<std::size_t>{100, 100, 100, 100, 100, 100, 100, 101, 100, 99}))
      << "the history's last tick is the first streamed one, counted once";
  EXPECT_EQ(filled["bars"][7], (Json{{"digit", 7},
                                     {"count", 101},
                                     {"share", "10.1%"},
                                     {"fraction", 0.101},
                                     {"most", true},
                                     {"least", false}}));
  EXPECT_EQ(filled["bars"][9]["least"], true);

  // Each later tick moves the window on by one; the oldest (a 0) leaves.
  reply(sent("ticks")[0], tick("R_100", 1419.6, 2002));
  EXPECT_EQ(counts(digits()),
            (std::vector<std::size_t>{100, 100, 100, 100, 100, 100, 100, 101, 100, 99}));
  reply(sent("ticks")[0], tick("R_100", 1419.63, 2004));
  EXPECT_EQ(counts(digits()),
            (std::vector<std::size_t>{100, 99, 100, 101, 100, 100, 100, 101, 100, 99}));
  EXPECT_EQ(sent("ticks_history").size(), 1u) << "asked once";

  // The trader's window, kept for the next start.
  intent({{"kind", "choose"}, {"field", "digitWindow"}, {"value", "100"}});
  EXPECT_EQ(digits()["window"], 100);
  EXPECT_EQ(digits()["total"], 100);
  EXPECT_EQ(settings.values["nalvor_digit_window"], "100");
  intent({{"kind", "choose"}, {"field", "digitWindow"}, {"value", "250"}});
  EXPECT_EQ(digits()["window"], 100);
  screen = makeScreen();
  EXPECT_EQ(digits()["window"], 100);
}

TEST_F(LastDigits, ASymbolChangeEmptiesTheBarsAndALateHistoryOfTheOldSymbolIsDropped) {
  connectAndTick(1419.57, 2000);
  auto oldHistory = sent("ticks_history")[0];
  intent({{"kind", "choose"}, {"field", "symbol"}, {"value", "R_50"}});
  EXPECT_EQ(digits()["total"], 0);
  reply(oldHistory, history(1000, 2000));
  EXPECT_EQ(digits()["total"], 0) << "the history of a symbol left";
  // A tick of the symbol left never enters.
  reply(sent("ticks")[0], tick("R_100", 1419.58, 2002));
  EXPECT_EQ(digits()["total"], 0);

  reply(sent("ticks").back(), tick("R_50", 182.6318, 2002, 4));
  ASSERT_EQ(sent("ticks_history").size(), 2u);
  EXPECT_EQ(sent("ticks_history")[1]["ticks_history"], "R_50");
  EXPECT_EQ(counts(digits())[8], 1u) << "182.6318 at four decimals ends in 8";
}

TEST_F(LastDigits, AFailedHistoryLeavesTheStreamFillingAndIsLogged) {
  connectAndTick(1419.5, 2000);
  platform::LogCapture logCapture;
  reply(sent("ticks_history")[0],
        {{"msg_type", "history"},
         {"error", {{"code", "RateLimit"}, {"message", "You have reached the rate limit."}}}});
  EXPECT_THAT(logCapture.text(), ::testing::HasSubstr("the tick history of R_100 was not read"));
  reply(sent("ticks")[0], tick("R_100", 1419.51, 2002));
  EXPECT_EQ(digits()["total"], 2);
  EXPECT_EQ(counts(digits())[0], 1u) << "1419.5 at two decimals ends in 0";
}

// Ticks of the outage were missed: the first tick of the renewed stream asks the history again.
TEST_F(LastDigits, AReconnectionAsksTheHistoryAgain) {
  connectAndTick(1419.57, 2000);
  reply(sent("ticks_history")[0], history(1000, 2000));
  socket().drop();
  clock.advance(2s);
  socket().accept();
  clock.settle();
  reply(sent("ticks")[0], tick("R_100", 1419.52, 2040));
  auto asked = sent("ticks_history");
  ASSERT_EQ(asked.size(), 1u) << "on the new socket";
  reply(asked[0], history(1000, 2040, 1000));
  EXPECT_EQ(counts(digits())[7], 1000u);
}

TEST(DigitBoardModel, SharesAreTenthsOfAPercentOfTheWindowCounted) {
  DigitBoard board;
  board.follow("R_100");
  const auto request = board.historyAsked();
  broker::TickHistory three{{1419.5, 1419.51, 1419.51}, {2, 4, 6}, 2};
  ASSERT_TRUE(board.seed(request, "R_100", three));
  auto model = digitsModel(board, "R_100");
  EXPECT_EQ(model["total"], 3);
  EXPECT_EQ(model["bars"][0]["share"], "33.3%");
  EXPECT_EQ(model["bars"][1]["share"], "66.7%");
  EXPECT_EQ(model["bars"][2]["share"], "0.0%");
  EXPECT_EQ(model["bars"][1]["most"], true);
  EXPECT_EQ(model["bars"][2]["least"], true);
  EXPECT_EQ(model["bars"][0]["least"], false);
  EXPECT_FALSE(board.seed(request - 1, "R_100", three)) << "an earlier request";
  EXPECT_FALSE(board.seed(request, "R_50", three)) << "another symbol";
  // A history without a pip size counts by the decimals the stream gave.
  board.follow("R_50");
  board.take({.symbol = "R_50", .quote = 182.6318, .epoch = 2, .pipSize = 4, .first = true});
  EXPECT_TRUE(board.seed(board.historyAsked(), "R_50", {{182.63, 182.6301}, {0, 2}, std::nullopt}));
  EXPECT_EQ(digitsModel(board, "R_100")["bars"][0]["count"], 1);
  EXPECT_EQ(digitsModel(board, "R_100")["bars"][1]["count"], 1);
  EXPECT_EQ(digitsModel(board, "R_100")["total"], 2);
}

}  // namespace
}  // namespace nalvor::ui
