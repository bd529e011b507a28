#include "ui/formatting.h"

#include <gtest/gtest.h>

#include <limits>

namespace nalvor::ui {
namespace {

TEST(BalanceText, TwoDecimalsRoundedHalfAwayFromZero) {
  struct Case {
    double balance;
    const char* currency;
    const char* text;
  } cases[] = {
      {10000, "USD", "$10000.00 USD"}, {0, "USD", "$0.00 USD"},
      {0.125, "USD", "$0.13 USD"},     {-5, "USD", "$-5.00 USD"},
      {123.456, "EUR", "$123.46 EUR"}, {-0.125, "USD", "$-0.13 USD"},
      {1.005, "USD", "$1.00 USD"},  // the double just below 1.005: no tie
      {9.995, "USD", "$9.99 USD"},     {99.999, "USD", "$100.00 USD"},
      {2.675, "USD", "$2.67 USD"},     {1234567.891, "USD", "$1234567.89 USD"},
      {0.005, "USD", "$0.01 USD"},
  };
  for (const auto& c : cases) EXPECT_EQ(balanceText(c.balance, c.currency), c.text) << c.balance;
}

TEST(TradeRow, FormatsTypeStakeProfitAndColour) {
  using trading::TradeRecord;
  struct Case {
    TradeRecord record;
    TradeRow row;
  } cases[] = {
      {{Json(1), "CALL", {}, 1, 0.95, "won", "14:03:27"},
       {"RISE", "$1", "+0.95", true, "14:03:27"}},
      {{Json(2), "PUT", {}, 2.5, -2.5, "lost", "2:03:27 PM"},
       {"FALL", "$2.5", "-2.5", false, "2:03:27 PM"}},
      {{Json(3), "DIGITMATCH", 3, 1, -1, "lost", "t"}, {"MATCH [3]", "$1", "-1", false, "t"}},
      {{Json(4), "DIGITDIFF", 0, 9.261000000000001, 0, "won", "t"},
       {"DIFFER [0]", "$9.261000000000001", "0", true, "t"}},
      {{Json(5), "ASIANU", {}, 1, 0.5, "lost", "t"}, {"ASIANU", "$1", "+0.5", false, "t"}},
      // Plain decimals however small or large, never rounded.
      {{Json(6), "CALL", {}, 0.0001, -0.0001, "lost", "t"},
       {"RISE", "$0.0001", "-0.0001", false, "t"}},
      {{Json(7), "CALL", {}, 1e21, 1e-7, "won", "t"},
       {"RISE", "$1000000000000000000000", "+0.0000001", true, "t"}},
      {{Json(8), "PUT", {}, 0.35000000000000003, -0.0, "won", "t"},
       {"FALL", "$0.35000000000000003", "0", true, "t"}},
      // A settlement without a readable profit.
      {{Json(9), "PUT", {}, 2, std::numeric_limits<double>::quiet_NaN(), "lost", "t"},
       {"FALL", "$2", "\u2014", false, "t"}},
  };
  for (const auto& c : cases) {
    auto row = tradeRow(c.record);
    SCOPED_TRACE(c.record.id.dump());
    EXPECT_EQ(row.type, c.row.type);
    EXPECT_EQ(row.stake, c.row.stake);
    EXPECT_EQ(row.profit, c.row.profit);
    EXPECT_EQ(row.won, c.row.won);
    EXPECT_EQ(row.time, c.row.time);
  }
}

TEST(StatisticsTexts, MoneyProfitWinRateAndElapsedTime) {
  struct Money {
    double amount;
    const char* text;
    const char* profitLoss;
    std::optional<bool> positive;
  } money[] = {
      {12, "$12.00", "+$12.00", true},
      {1.005, "$1.00", "+$1.00", true},  // 1.005 is just below it in binary
      {-1.65, "$-1.65", "$-1.65", false},
      {0, "$0.00", "$0.00", std::nullopt},
      {-0.004, "$0.00", "$0.00", std::nullopt},  // no sign on what rounds to nothing
      {0.0049, "$0.00", "$0.00", std::nullopt},
  };
  for (const auto& m : money) {
    EXPECT_EQ(moneyText(m.amount), m.text) << m.amount;
    EXPECT_EQ(profitLossText(m.amount).text, m.profitLoss) << m.amount;
    EXPECT_EQ(profitLossText(m.amount).positive, m.positive) << m.amount;
  }
  EXPECT_EQ(winRateText(0, 0), "\u2014");
  EXPECT_EQ(winRateText(7, 12), "58.3%");
  EXPECT_EQ(winRateText(3, 3), "100.0%");
  EXPECT_EQ(winRateText(0, 4), "0.0%");
  const struct {
    int contracts;
    int seconds;
    const char* text;
  } rates[] = {
      {0, 0, "\u2014"}, {3, 59, "\u2014"}, {0, 60, "0.0"},
      {3, 60, "180.0"}, {7, 5400, "4.7"},  {1, 97389, "0.0"},
  };
  for (const auto& r : rates) {
    EXPECT_EQ(contractsPerHourText(r.contracts, std::chrono::seconds(r.seconds)), r.text)
        << r.contracts << " in " << r.seconds << " s";
  }
  EXPECT_EQ(elapsedText(std::chrono::seconds(0)), "0:00:00");
  EXPECT_EQ(elapsedText(std::chrono::seconds(754)), "0:12:34");
  EXPECT_EQ(elapsedText(std::chrono::seconds(97389)), "27:03:09");
  EXPECT_EQ(elapsedText(std::chrono::seconds(-5)), "0:00:00");
}

}  // namespace
}  // namespace nalvor::ui
