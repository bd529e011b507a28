#include <gtest/gtest.h>

#include <cmath>

#include "sim/contract.h"
#include "sim/market.h"

namespace nalvor::sim {
namespace {

TEST(QuoteText, WritesTheIndexDecimalsAndReadsTheLastDigitFromThem) {
  struct Case {
    double quote;
    int decimals;
    const char* text;
    int digit;
  };
  const Case cases[] = {
      {1419.5, 2, "1419.50", 0},               // JSON may carry 1419.5: the digit is still 0
      {1419.53, 2, "1419.53", 3},              //
      {182.6318, 4, "182.6318", 8},            //
      {6294.4, 3, "6294.400", 0},              //
      {0.1 + 0.2, 2, "0.30", 0},               // 0.30000000000000004
      {7426.875799999999, 4, "7426.8758", 8},  // float noise below the last decimal
      {43126.0001, 4, "43126.0001", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatQuote(c.quote, c.decimals), c.text) << c.quote;
    EXPECT_EQ(lastDigit(c.quote, c.decimals), c.digit) << c.quote;
  }
}

std::vector<double> walk(std::uint64_t seed, std::size_t index, int steps) {
  Market market(volatilityIndices(), seed, 1000);
  std::vector<double> quotes;
  for (int i = 1; i <= steps; ++i) {
    market.advance(1000 + 2 * i);
    quotes.push_back(market.last(index).quote);
  }
  return quotes;
}

TEST(Market, OneSeedGivesOneWalkAndAnotherSeedAnother) {
  EXPECT_EQ(walk(42, 4, 500), walk(42, 4, 500));
  EXPECT_NE(walk(42, 4, 500), walk(43, 4, 500));
  EXPECT_NE(walk(42, 0, 500), walk(42, 1, 500));
}

TEST(Market, ScriptedQuotesComeNextAndLeaveTheOtherIndicesAlone) {
  Market plain(volatilityIndices(), 5, 1000);
  Market scripted(volatilityIndices(), 5, 1000);
  auto r100 = scripted.find("R_100");
  scripted.script(r100, {1419.5, 1420.25});
  for (int step = 1; step <= 3; ++step) {
    plain.advance(1000 + 2 * step);
    scripted.advance(1000 + 2 * step);
    for (std::size_t i = 0; i < scripted.size(); ++i) {
      if (i == r100) continue;
      EXPECT_EQ(plain.last(i).quote, scripted.last(i).quote);
    }
  }
  // After the script the walk goes on from the last scripted level.
  EXPECT_NEAR(scripted.last(r100).quote, 1420.25, 5.0);
  EXPECT_EQ(scripted.find("R_999"), scripted.size());
}

// Driftless GBM with the index's volatility: the log returns of the published quotes have mean
// about zero and the per-tick deviation sigma * sqrt(2 s / one year).
TEST(Market, TickReturnsHaveTheIndexVolatility) {
  const int steps = 40000;
  for (std::size_t index : {0u, 2u, 4u}) {
    auto quotes = walk(7, index, steps);
    double sum = 0;
    double squares = 0;
    for (int i = 1; i < steps; ++i) {
      double r = std::log(quotes[i] / quotes[i - 1]);
      sum += r;
      squares += r * r;
    }
    const int n = steps - 1;
    double mean = sum / n;
    double deviation = std::sqrt(squares / n - mean * mean);
    double expected = volatilityIndices()[index].annualVolatility * std::sqrt(2.0 / 31536000.0);
    EXPECT_NEAR(deviation / expected, 1.0, 0.03) << volatilityIndices()[index].symbol;
    EXPECT_LT(std::fabs(mean), 4 * expected / std::sqrt(static_cast<double>(n)));
  }
}

TEST(Market, TicksCarryThePublishedDecimalsOnly) {
  Market market(volatilityIndices(), 11, 1000);
  for (int step = 1; step <= 50; ++step) {
    market.advance(1000 + 2 * step);
    for (std::size_t i = 0; i < market.size(); ++i) {
      const auto& tick = market.last(i);
      EXPECT_EQ(tick.epoch, 1000 + 2 * step);
      double scale = std::pow(10.0, market.spec(i).decimals);
      EXPECT_DOUBLE_EQ(tick.quote, std::round(tick.quote * scale) / scale);
    }
  }
}

// A market that starts now already has a past for the tick history: drawn from the seed, ending at
// the first quote, on the tick grid, with the index's volatility, and moved on by every tick.
TEST(Market, KeepsAPastForTheTickHistory) {
  auto past = [](std::uint64_t seed, std::size_t index) {
    Market market(volatilityIndices(), seed, 100000);
    std::vector<double> quotes;
    for (const auto& tick : market.history(index)) quotes.push_back(tick.quote);
    return quotes;
  };
  EXPECT_EQ(past(42, 4), past(42, 4));
  EXPECT_NE(past(42, 4), past(43, 4));

  Market market(volatilityIndices(), 42, 100000);
  for (std::size_t i = 0; i < market.size(); ++i) {
    const auto& history = market.history(i);
    ASSERT_EQ(history.size(), Market::kHistoryKept);
    EXPECT_EQ(history.back().epoch, 100000);
    EXPECT_EQ(history.back().quote, market.last(i).quote);
    EXPECT_EQ(history.back().quote, market.spec(i).initialQuote);
    double scale = std::pow(10.0, market.spec(i).decimals);
    double squares = 0;
    for (std::size_t k = 1; k < history.size(); ++k) {
      ASSERT_EQ(history[k].epoch - history[k - 1].epoch, 2);
      ASSERT_DOUBLE_EQ(history[k].quote, std::round(history[k].quote * scale) / scale);
      double r = std::log(history[k].quote / history[k - 1].quote);
      squares += r * r;
    }
    double deviation = std::sqrt(squares / static_cast<double>(history.size() - 1));
    double expected = market.spec(i).annualVolatility * std::sqrt(2.0 / 31536000.0);
    // R_10 moves less than a pip at times: its rounded returns spread a little wider.
    EXPECT_NEAR(deviation / expected, 1.0, 0.1) << market.spec(i).symbol;
  }

  market.advance(100002);
  const auto& r100 = market.history(market.find("R_100"));
  EXPECT_EQ(r100.size(), Market::kHistoryKept);
  EXPECT_EQ(r100.back().epoch, 100002);
  EXPECT_EQ(r100.back().quote, market.last(market.find("R_100")).quote);
  EXPECT_EQ(r100.front().epoch, 100002 - 2 * static_cast<std::int64_t>(Market::kHistoryKept - 1));
}

}  // namespace
}  // namespace nalvor::sim
