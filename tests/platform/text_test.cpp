#include "platform/text.h"

#include <gtest/gtest.h>

namespace nalvor {
namespace {

TEST(Trimmed, RemovesAsciiAndUnicodeWhiteSpace) {
  EXPECT_EQ(trimmed("  1234 \t\n"), "1234");
  EXPECT_EQ(trimmed("\xC2\xA0pat\xC2\xA0"), "pat");
  EXPECT_EQ(trimmed("\xE3\x80\x80"
                    "a b"
                    "\xE2\x80\x8A"),
            "a b");
  EXPECT_EQ(trimmed(" \t "), "");
  EXPECT_EQ(trimmed("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

}  // namespace
}  // namespace nalvor
