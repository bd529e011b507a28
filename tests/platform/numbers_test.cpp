#include "platform/numbers.h"

#include <gtest/gtest.h>

#include "platform/log.h"

namespace nalvor {
namespace {

TEST(ShortestNumber, WritesTheShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {3, "3"},
      {2.5, "2.5"},
      {0.95, "0.95"},
      {-1, "-1"},
      {0, "0"},
      {-0.0, "0"},
      {2.1 * 2.1 * 2.1, "9.261000000000001"},
      {10000, "10000"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortestNumber(c.value), c.text) << c.text;
}

TEST(JsonNumber, WholeNumbersHaveNoFraction) {
  Json request;
  request["amount"] = jsonNumber(3);
  request["price"] = jsonNumber(2.1 * 2.1 * 2.1);
  request["small"] = jsonNumber(0.35);
  EXPECT_EQ(request.dump(), R"({"amount":3,"price":9.261000000000001,"small":0.35})");
}

TEST(ReadNumber, AcceptsNumbersAndNumericStrings) {
  EXPECT_EQ(readNumber(Json(1.5)), 1.5);
  EXPECT_EQ(readNumber(Json(7)), 7);
  EXPECT_EQ(readNumber(Json("0.95")), 0.95);
  EXPECT_EQ(readNumber(Json("-1.00")), -1);
  EXPECT_FALSE(readNumber(Json("")));
  EXPECT_FALSE(readNumber(Json("1.5x")));
  for (const char* notAnAmount : {"nan", "NaN", "inf", "-inf", "infinity", "1e999"}) {
    EXPECT_FALSE(readNumber(Json(notAnAmount))) << notAnAmount;
  }
  EXPECT_FALSE(readNumber(Json(nullptr)));
  EXPECT_FALSE(readNumber(Json::object()));
}

TEST(RedactSecrets, HidesOneTimeAddressesAndBearerTokens) {
  EXPECT_EQ(platform::redactSecrets("wss://h/ws/demo?otp=abc123&x=1"),
            "wss://h/ws/demo?otp=<redacted>&x=1");
  EXPECT_EQ(platform::redactSecrets("Authorization: Bearer pat_secret"),
            "Authorization: Bearer <redacted>");
  EXPECT_EQ(platform::redactSecrets("nothing here"), "nothing here");
}

}  // namespace
}  // namespace nalvor
