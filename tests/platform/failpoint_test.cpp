/*
 * Checks a failpoint from its text to its effect: text such as "buy-sent@12" is read into a name
 * and a pass, a counter tells when that pass comes, and a forked child shows that the process then
 * dies.
 */
#include "platform/failpoint.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nalvor::platform {
namespace {

TEST(FailpointTest, ReadsTheNameAndThePass) {
  struct Case {
    const char* text;
    std::optional<long> pass;  // none: nothing is armed
  };
  const Case cases[] = {
      {"buy-sent", 1},
      {"buy-sent@1", 1},
      {"buy-sent@12", 12},
      {"", std::nullopt},
      {"@3", std::nullopt},
      {"buy-sent@", std::nullopt},
      {"buy-sent@0", std::nullopt},
      {"buy-sent@-2", std::nullopt},
      {"buy-sent@2x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto arming = readFailpointArming(c.text);
    // ASSERT ends the test on a mismatch, so the dereferences below meet a filled optional.
    ASSERT_EQ(arming.has_value(), c.pass.has_value()) << c.text;
    if (!arming) continue;
    EXPECT_EQ(arming->name, "buy-sent") << c.text;
    EXPECT_EQ(arming->pass, *c.pass) << c.text;
  }
}

TEST(FailpointTest, OnlyTheArmedPassOfTheArmedPointIsDue) {
  FailpointCounter counter(FailpointArming{"settling", 3});
  EXPECT_FALSE(counter.due("settling"));
  EXPECT_FALSE(counter.due("exporting"));
  EXPECT_FALSE(counter.due("settling"));
  EXPECT_FALSE(counter.due("settling-other"));
  // Third pass of "settling": the calls with other names did not count towards it, and the fourth
  // pass below is not due again.
  EXPECT_TRUE(counter.due("settling"));
  EXPECT_FALSE(counter.due("settling"));

  FailpointCounter unarmed(std::nullopt);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(unarmed.due("settling"));
}

// The process itself dies, by SIGKILL, at the armed pass and not before.
TEST(FailpointTest, TheArmedPassKillsTheProcess) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The variable is set in the child alone, and the child leaves by _exit so that it does not run
  // the parent's test cleanup.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::setenv("NALVOR_FAILPOINT", "exporting@2", 1);
    failpoint("exporting");
    // Told only once the first pass has let the process live.
    if (::write(ready[1], "1", 1) != 1) ::_exit(3);
    failpoint("exporting");
    ::_exit(0);
  }
  ::close(ready[1]);
  char mark = 0;
  // Had the child died at its first pass, the pipe would end empty and read would return 0. That
  // end is seen because the parent has closed its own write end.
  EXPECT_EQ(::read(ready[0], &mark, 1), 1);
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

}  // namespace
}  // namespace nalvor::platform
