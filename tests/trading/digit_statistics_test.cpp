#include "trading/digit_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace nalvor::trading {
namespace {

TEST(LastDigit, ReadsTheQuoteWrittenToThePipSize) {
  struct Case {
    double quote;
    int decimals;
    std::optional<int> digit;
  };
  const Case cases[] = {
      {1234.5, 2, 0},              // "1234.50": JSON carries 1234.5
      {1419.53, 2, 3},             //
      {1420.0, 2, 0},              // "1420.00"
      {1420, 0, 0},                //
      {99.9, 1, 9},                //
      {100.1, 1, 1},               //
      {6294.4, 3, 0},              // "6294.400"
      {6294.412, 3, 2},            //
      {182.63, 4, 0},              // "182.6300"
      {182.6318, 4, 8},            //
      {43126.0001, 4, 1},          //
      {0.1 + 0.2, 2, 0},           // 0.30000000000000004
      {0.07, 2, 7},                // 0.070000000000000007
      {7426.875799999999, 4, 8},   // noise below the last decimal
      {1.0000000000000002, 3, 0},  //
      {-12.34, 2, 4},              //
      {std::nan(""), 2, std::nullopt},
      {std::numeric_limits<double>::infinity(), 2, std::nullopt},
      {1419.5, -1, std::nullopt},
      {1419.5, 16, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastDigit(c.quote, c.decimals), c.digit) << c.quote << " at " << c.decimals;
  }
}

// Every quote a broker can send at one to four decimals: the nearest double to n / 10^d must end
// in n's last digit, though most of them are not exact in binary.
TEST(LastDigit, EveryPipOfOneToFourDecimalsEndsInItsOwnDigit) {
  for (int decimals = 1; decimals <= 4; ++decimals) {
    const double scale = std::pow(10.0, decimals);
    for (long long pips : {0LL, 141950LL, 431260000LL, 62944120LL}) {
      for (long long n = pips; n < pips + 2000; ++n) {
        ASSERT_EQ(lastDigit(static_cast<double>(n) / scale, decimals), n % 10)
            << n << " at " << decimals;
      }
    }
  }
}

// A quote of R_100 ending in `digit`.
double quoteEnding(int digit) { return 1419.5 + digit / 100.0; }

void addDigits(DigitStatistics& statistics, std::int64_t& epoch, int digit, int times) {
  for (int i = 0; i < times; ++i) {
    ASSERT_TRUE(statistics.add(quoteEnding(digit), epoch += 2, 2));
  }
}

TEST(DigitStatistics, CountsEachWindowOverTheLatestTicks) {
  DigitStatistics statistics;
  std::int64_t epoch = 1000;
  // 500 ones, then 400 fives, then the latest 100: ten of each digit but 3 (twelve) and 8 (eight).
  addDigits(statistics, epoch, 1, 500);
  addDigits(statistics, epoch, 5, 400);
  for (int digit = 0; digit < 10; ++digit) {
    addDigits(statistics, epoch, digit, digit == 3 ? 12 : digit == 8 ? 8 : 10);
  }
  ASSERT_EQ(statistics.size(), 1000u);
  struct Case {
    std::size_t window;
    std::array<std::size_t, 10> counts;
    std::vector<int> most;
    std::vector<int> least;
  };
  const Case cases[] = {
      {100, {10, 10, 10, 12, 10, 10, 10, 10, 8, 10}, {3}, {8}},
      {500, {10, 10, 10, 12, 10, 410, 10, 10, 8, 10}, {5}, {8}},
      {1000, {10, 510, 10, 12, 10, 410, 10, 10, 8, 10}, {1}, {8}},
  };
  for (const auto& c : cases) {
    auto counts = statistics.over(c.window);
    EXPECT_EQ(counts.total, c.window);
    EXPECT_EQ(counts.counts, c.counts) << c.window;
    EXPECT_EQ(counts.most, c.most) << c.window;
    EXPECT_EQ(counts.least, c.least) << c.window;
  }
  EXPECT_DOUBLE_EQ(statistics.over(100).share(3), 0.12);

  // The oldest tick leaves as each new one comes.
  addDigits(statistics, epoch, 9, 250);
  EXPECT_EQ(statistics.size(), 1000u);
  EXPECT_EQ(statistics.over(1000).counts[1], 260u);
  EXPECT_EQ(statistics.over(1000).counts[9], 260u);
}

TEST(DigitStatistics, AFewTicksFillOnlyPartOfTheWindowAndTiesMarkEveryDigit) {
  DigitStatistics statistics;
  EXPECT_EQ(statistics.over(100).total, 0u);
  EXPECT_TRUE(statistics.over(100).most.empty());
  EXPECT_EQ(statistics.over(100).share(0), 0);
  std::int64_t epoch = 0;
  addDigits(statistics, epoch, 4, 2);
  addDigits(statistics, epoch, 6, 2);
  addDigits(statistics, epoch, 0, 1);
  auto counts = statistics.over(500);
  EXPECT_EQ(counts.total, 5u);
  EXPECT_EQ(counts.most, (std::vector<int>{4, 6}));
  EXPECT_EQ(counts.least, (std::vector<int>{1, 2, 3, 5, 7, 8, 9}));
  EXPECT_DOUBLE_EQ(counts.share(4), 0.4);
  // Every digit as often: none stands out.
  DigitStatistics even;
  for (int digit = 0; digit < 10; ++digit) addDigits(even, epoch, digit, 3);
  EXPECT_TRUE(even.over(1000).most.empty());
  EXPECT_TRUE(even.over(1000).least.empty());
}

TEST(DigitStatistics, TheHistorySeedsAndNoTickCountsTwice) {
  DigitStatistics statistics;
  // Streamed before the history came: 18 and 20 are in it, 22 and 24 came after it.
  for (std::int64_t epoch : {18, 20, 22, 24}) statistics.add(quoteEnding(9), epoch, 2);
  std::vector<double> quotes;
  std::vector<std::int64_t> epochs;
  for (std::int64_t epoch = 2; epoch <= 20; epoch += 2) {
    quotes.push_back(quoteEnding(static_cast<int>(epoch / 2 % 10)));
    epochs.push_back(epoch);
  }
  statistics.seed(quotes, epochs, 2);
  EXPECT_EQ(statistics.size(), 12u);
  EXPECT_EQ(statistics.over(1000).counts,
            (std::array<std::size_t, 10>{1, 1, 1, 1, 1, 1, 1, 1, 1, 3}));
  // The first tick of a renewed stream repeats the latest one.
  EXPECT_FALSE(statistics.add(quoteEnding(1), 24, 2));
  EXPECT_FALSE(statistics.add(quoteEnding(1), 10, 2));
  EXPECT_TRUE(statistics.add(quoteEnding(1), 26, 2));
  EXPECT_FALSE(statistics.add(std::nan(""), 28, 2));
  EXPECT_EQ(statistics.size(), 13u);

  // A history longer than the window keeps its latest ticks; a quote it cannot read is left out.
  std::vector<double> many(1200, quoteEnding(2));
  std::vector<std::int64_t> times(1200);
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = 100 + 2 * static_cast<std::int64_t>(i);
  many[1199] = std::nan("");
  statistics.seed(many, times, 2);
  EXPECT_EQ(statistics.size(), 999u);
  EXPECT_EQ(statistics.over(1000).counts[2], 999u);
  // Its last tick, though unreadable, is still one the history gave.
  EXPECT_FALSE(statistics.add(quoteEnding(3), times.back(), 2));

  // An empty history leaves what the stream brought.
  statistics.seed({}, {}, 2);
  EXPECT_EQ(statistics.size(), 999u);

  statistics.clear();
  EXPECT_EQ(statistics.size(), 0u);
  EXPECT_TRUE(statistics.add(quoteEnding(3), 2, 2));
}

}  // namespace
}  // namespace nalvor::trading
