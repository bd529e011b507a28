/*
 * Checks that redactSecrets puts a marker in place of one-time passwords and bearer tokens, keeps
 * the text around them, and copes with values of several megabytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"

namespace nalvor {
namespace {

TEST(RedactSecrets, HidesEachCredentialWhereverItStands) {
  struct Case {
    std::string text;
    std::string redacted;
  };
  // The name otp matches in either case but must follow ? or &, so xotp stays. Bearer needs white
  // space and a token after it, and that white space is kept as it was.
  const Case cases[] = {
      {"wss://h/ws/demo?OTP=abc&x=1#f", "wss://h/ws/demo?OTP=<redacted>&x=1#f"},
      {"a?x=1&otp=k1 then &otp='k2' and ?otp=\"k3\"",
       "a?x=1&otp=<redacted> then &otp=<redacted>'k2' and ?otp=<redacted>\"k3\""},
      {"?otp=", "?otp=<redacted>"},
      {"xotp=abc", "xotp=abc"},
      {"bearer\tpat_1,next BEARER  pat_2\"", "bearer\t<redacted>,next BEARER  <redacted>\""},
      {"Bearer", "Bearer"},
      {"Bearer ", "Bearer "},
      {"Bearerpat", "Bearerpat"},
      {"a blob, then Bearer pat_3", "a blob, then Bearer <redacted>"},
      {"Authorization: Bearer a?otp=b", "Authorization: Bearer <redacted>"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::redactSecrets(c.text), c.redacted) << c.text;
}

// An unreadable frame's text reaches the log through this function; a frame of a few dozen
// kilobytes must not exhaust the stack.
TEST(RedactSecrets, ReadsLongTextsInBoundedStack) {
  // 4 << 20 is 4,194,304 characters, enough to overflow the stack of a matcher that recurses once
  // per character.
  const std::string secret(4 << 20, 'k');
  EXPECT_EQ(platform::redactSecrets("wss://h/ws?otp=" + secret + "&x=1"),
            "wss://h/ws?otp=<redacted>&x=1");
  EXPECT_EQ(platform::redactSecrets("Bearer " + secret), "Bearer <redacted>");
}

}  // namespace
}  // namespace nalvor
