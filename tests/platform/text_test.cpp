/*
 * Checks the trimming of white space and the repair of UTF-8 on raw byte sequences, written as hex
 * escapes so that the source file's encoding does not matter.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace nalvor {
namespace {

TEST(Trimmed, RemovesAsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(trimmed("  1234 \t\n"), "1234");
  EXPECT_EQ(trimmed("\xC2\xA0pat\xC2\xA0"), "pat");
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // a of "a b" would join \x80.
  EXPECT_EQ(trimmed("\xE3\x80\x80"
                    "a b"
                    "\xE2\x80\x8A"),
            "a b");
  EXPECT_EQ(trimmed(" \t "), "");
  // This text starts with C3 and ends with A9, while a no-break space is C2 A0: trimming has to
  // match whole characters and not stray high bytes.
  EXPECT_EQ(trimmed("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

TEST(Utf8, TellsWellFormedTextAndReplacesEachByteOfAnIllFormedSequence) {
  struct Case {
    std::string_view text;
    bool wellFormed;
    std::string_view valid;
  };
  const Case cases[] = {
      {"", true, ""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true,
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF\xFE{", false, "\xEF\xBF\xBD\xEF\xBF\xBD{"},
      {"a\xC3", false, "a\xEF\xBF\xBD"},                // cut short at the end
      {"\xC3(", false, "\xEF\xBF\xBD("},                // a lead without its continuation
      {"\x80", false, "\xEF\xBF\xBD"},                  // a stray continuation
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // an overlong "/"
      {"\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong, three bytes
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", false,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},        // U+10FFFF itself
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUtf8(c.text), c.wellFormed) << c.text;
    EXPECT_EQ(validUtf8(c.text), c.valid) << c.text;
    // Whatever went in, the repaired text must itself be well formed, so repairing it again would
    // change nothing.
    EXPECT_TRUE(isUtf8(validUtf8(c.text))) << c.text;
  }
}

}  // namespace
}  // namespace nalvor
