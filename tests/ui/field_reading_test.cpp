/*
 * Checks how text typed into a number field becomes a value, and what the field displays
 * afterwards. The first three tests call the reading functions alone, on decimals, on whole
 * numbers and on text that is still unfinished. The last two drive a NumberField through edit,
 * where a reading, a fallback rule and the previous value together settle the new value and text.
 */
#include "ui/field_reading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace nalvor::ui {
namespace {

TEST(DecimalReading, TakesTheLongestLeadingNumber) {
  struct Case {
    const char* text;
    // Empty means no number could be read, which is distinct from reading 0: "-" gives empty, "0"
    // gives 0.
    std::optional<double> value;
  } cases[] = {
      {"2.5", 2.5},
      {"-3", -3},
      {"+4", 4},
      {"2.", 2},
      {".5", 0.5},
      {"1e3", 1000},
      {"1e", 1},
      {"1e-", 1},
      {"2.5abc", 2.5},
      {"  7", 7},
      {"", {}},
      {"-", {}},
      {".", {}},
      {"abc", {}},
      {"-.", {}},
      {"1.2.3", 1.2},
      {"0", 0},
      {"-0.5e1", -5},
      // Too small for a double, told from too large by where the digits and exponent put it.
      {"1e-400", 0},
      {"-1e-400", 0},
      {"1e-99999999999999999999999", 0},
      {"0.00000000000000000000000000000000000000000000000000e-300", 0},
  };
  // -0.0 equals 0, so the sign of the result for "-1e-400" is not checked.
  for (const auto& c : cases) EXPECT_EQ(decimalReading(c.text), c.value) << c.text;
  const std::string zeros(400, '0');
  // The positive exponent does not rescue this: 1e-401 times 1e5 is 1e-396, still below the
  // smallest double.
  EXPECT_EQ(decimalReading("0." + zeros + "1e5"), 0);
  // The second is 1e390 despite its negative exponent; the third has an exponent that does not fit
  // a signed 64-bit integer.
  const std::string tooLarge[] = {"1e999", "1" + zeros + "e-10", "1e99999999999999999999"};
  for (const auto& text : tooLarge)
    EXPECT_EQ(decimalReading(text), std::numeric_limits<double>::infinity()) << text;
  EXPECT_EQ(decimalReading("-1e999"), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isinf(*decimalReading("1e999")));
}

TEST(WholeReading, TakesOnlyTheSignAndLeadingDigits) {
  struct Case {
    const char* text;
    // Reading stops at the first non-digit, so "1e3" is 1 here but 1000 as a decimal.
    std::optional<long long> value;
  } cases[] = {{"2.7", 2}, {"1e3", 1}, {"-4", -4}, {"0", 0},
               {"", {}},   {"-", {}},  {".5", {}}, {"12abc", 12}};
  for (const auto& c : cases) EXPECT_EQ(wholeReading(c.text), c.value) << c.text;
}

TEST(IncompleteEntry, RecognisesNumbersStillBeingTyped) {
  for (const char* text : {"-", "+", ".", "-.", "2.", "1e", "1e-", "1e+"}) {
    // Either answer will do here, since "2." already reads as 2 while "-" has no value yet.
    EXPECT_TRUE(incompleteEntry(text) || decimalReading(text)) << text;
  }
  for (const char* text : {"-", "+", ".", "-.", "1e", "1e-"})
    EXPECT_TRUE(incompleteEntry(text)) << text;
  for (const char* text : {"", "2", "2.5", "abc", "2x", "--"})
    EXPECT_FALSE(incompleteEntry(text)) << text;
}

TEST(NumberField, ShowsTheValueInForceUnlessTheTextReadsAsItOrIsBeingTyped) {
  struct Case {
    const char* typed;
    Fallback fallback;
    bool whole;
    double value;
    // Typed text stays if it spells the value in full ("1.50") or is unfinished ("1e-"); trailing
    // junk does not, so "2.5abc" becomes "2.5".
    const char* shown;
  } cases[] = {
      {"", Fallback::ZeroWhenUnreadable, false, 0, "0"},
      {"abc", Fallback::ZeroWhenUnreadable, false, 0, "0"},
      {"2.5", Fallback::ZeroWhenUnreadable, false, 2.5, "2.5"},
      {"2.", Fallback::ZeroWhenUnreadable, false, 2, "2."},
      {"-", Fallback::ZeroWhenUnreadable, false, 0, "-"},
      {"-5", Fallback::ZeroWhenUnreadable, false, -5, "-5"},
      {"1.50", Fallback::ZeroWhenUnreadable, false, 1.5, "1.50"},
      {"0", Fallback::OneWhenZero, false, 1, "1"},
      {"", Fallback::OneWhenZero, false, 1, "1"},
      {"0.", Fallback::OneWhenZero, false, 1, "1"},  // a complete entry that falls back
      {"2.1", Fallback::OneWhenZero, false, 2.1, "2.1"},
      {"2.7", Fallback::OneWhenZero, true, 2, "2"},
      {"0", Fallback::OneWhenZero, true, 1, "1"},
      {"1e3", Fallback::OneWhenZero, true, 1, "1"},
      {"1e-", Fallback::OneWhenZero, true, 1, "1e-"},
      {"2.0", Fallback::OneWhenZero, true, 2, "2.0"},
      {"02", Fallback::OneWhenZero, true, 2, "02"},
      {"99999999999", Fallback::OneWhenZero, true, 2147483647, "2147483647"},
      {"02", Fallback::ZeroWhenUnreadable, false, 2, "02"},
      {"1e-", Fallback::ZeroWhenUnreadable, false, 1, "1e-"},
      {"2.5abc", Fallback::ZeroWhenUnreadable, false, 2.5, "2.5"},
      {"1e-400", Fallback::ZeroWhenUnreadable, false, 0, "0"},
      {"1e-400", Fallback::OneWhenZero, false, 1, "1"},
      // Too large to hold: refused, the value in force stays.
      {"1e999", Fallback::ZeroWhenUnreadable, false, 7, "7"},
      {"-1e999", Fallback::ZeroWhenUnreadable, false, 7, "7"},
      {"1e999", Fallback::OneWhenZero, false, 7, "7"},
  };
  for (const auto& c : cases) {
    // No accepted entry in the table yields 7, so a 7 afterwards shows the edit was refused.
    auto field = NumberField::of(7);
    field.edit(c.typed, /*partial=*/false, c.fallback, c.whole);
    EXPECT_EQ(field.value, c.value) << c.typed;
    EXPECT_EQ(field.text, c.shown) << c.typed;
  }
}

TEST(NumberField, AnEntryTheViewCannotReadLeavesTheValueAlone) {
  auto field = NumberField::of(3);
  // With partial false the same empty text would give 0; the flag must win over the fallback.
  field.edit("", /*partial=*/true, Fallback::ZeroWhenUnreadable);
  EXPECT_EQ(field.value, 3);
  EXPECT_EQ(field.text, "3");
}

}  // namespace
}  // namespace nalvor::ui
