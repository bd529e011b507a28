// The control channel's commands, its TCP line protocol, and the nalvor-sim program around it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "loopback_client.h"
#include "sim/control.h"

namespace nalvor::sim {
namespace {

using simtest::Json;
using namespace std::chrono_literals;

Json command(Simulator& sim, const std::string& line) {
  return Json::parse(controlCommand(sim, line));
}

TEST(Control, CommandsActOnTheSimulatorAndRefuseNonsense) {
  SimulatorOptions options;
  options.paused = true;
  options.startMs = 1767268800000;
  Simulator sim(options);
  sim.start();

  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {"help", true},
      {"pause", true},
      {"speed 0", false},
      {"speed abc", false},
      {"advance 500", true},
      {"drop all close", true},
      {"silence 99", true},
      {"silence x", false},
      {"refuse-upgrade 503", true},
      {"rest-fail-hex 200", false},
      {"rest-fail-hex 200 fff", false},
      {"rest-fail-hex 200 zz", false},
      {"delay buy 11000", true},
      {"swallow proposal", true},
      {"malformed all", true},
      {"chaos drop_every=50 malformed=0.02 delayed=0.02 delay_ms=11000 rest_failures=0.05", true},
      {"chaos volume=11", false},
      {"chaos", true},
      {"ending open duplicate", true},
      {"ending sideways", false},
      {"ending none", true},
      {"quotes R_999 1", false},
      {"set-balance DOT90004580 250.5", true},
      {"set-balance NOBODY 1", false},
      {"fail-next buy RateLimit", true},
      {"fail-next proposal MarketIsClosed The market is shut.", true},
      {"fail-next buy", false},
      {"rest-limit soon", false},
      {"revoke-token some-token", true},
      {"revoke-token", false},
      {"market-closed R_50 on", true},
      {"market-closed R_50 off", true},
      {"market-closed R_5 on", false},
      {"market-closed R_50 maybe", false},
      {"frames", true},
      {"ledger", true},
      {"balances", true},
      {"connections", true},
      {"tick R_50", true},
      {"tick R_5", false},
      {"clear", true},
      {"", false},
      {"bogus", false},
      {"step x", false},
  };
  for (const auto& c : cases) {
    auto answer = command(sim, c.line);
    EXPECT_EQ(answer["ok"], c.ok) << c.line << " -> " << answer.dump();
    if (!c.ok) {
      EXPECT_TRUE(answer["error"].is_string());
    }
  }

  auto before = command(sim, "now")["now_ms"].get<std::int64_t>();
  EXPECT_EQ(command(sim, "step 3")["now_ms"], before / 2000 * 2000 + 6000);
  EXPECT_EQ(command(sim, "quotes R_100 1419.5 1420")["ok"], true);
  command(sim, "step");
  EXPECT_EQ(command(sim, "tick R_100")["tick"]["quote"], 1419.5);
  EXPECT_EQ(command(sim, "balances")["balances"]["DOT90004580"], 250.5);

  command(sim, "rest-fail 502 <html>bad gateway</html>");
  auto failed = simtest::httpsRequest(sim.port(), sim.caPem(), "GET", "/v1/health");
  EXPECT_EQ(failed.status, 502);
  EXPECT_EQ(failed.body, "<html>bad gateway</html>");

  EXPECT_EQ(command(sim, "rest-fail-hex 200 fffe7b00C3")["ok"], true);
  auto broken = simtest::httpsRequest(sim.port(), sim.caPem(), "GET", "/v1/health");
  EXPECT_EQ(broken.status, 200);
  EXPECT_EQ(broken.body, std::string("\xFF\xFE{\0\xC3", 5));
}

TEST(Control, AnswersLinesOverTcpWithoutShowingSecrets) {
  SimulatorOptions options;
  options.paused = true;
  Simulator sim(options);
  sim.start();
  auto otp = simtest::httpsRequest(
      sim.port(), sim.caPem(), "POST", "/trading/v1/options/accounts/DOT90004580/otp",
      {{"Authorization", "Bearer secret-token-123"}, {"Deriv-App-ID", "1"}});
  ASSERT_EQ(otp.status, 200);

  boost::asio::io_context io;
  ControlChannel channel(io, sim, 0);
  std::thread loop([&io] { io.run(); });
  auto answer = simtest::rawTcp(channel.port(), "tick R_100\r\nrest-calls\nnonsense\n", 500ms);
  // The channel belongs to its loop's thread, as in nalvor-sim: it is closed there.
  boost::asio::post(io, [&channel] { channel.close(); });
  loop.join();

  std::vector<Json> lines;
  for (std::size_t start = 0, end; (end = answer.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(Json::parse(answer.substr(start, end - start)));
  }
  ASSERT_EQ(lines.size(), 3u) << answer;
  EXPECT_TRUE(lines[0]["tick"]["quote"].is_number());
  EXPECT_EQ(lines[1]["rest_calls"][0]["headers"]["Authorization"], "Bearer <redacted>");
  EXPECT_EQ(answer.find("secret-token-123"), std::string::npos);
  EXPECT_EQ(lines[2]["ok"], false);
}

// The program prints its port, control port and CA file, serves, and ends cleanly on SIGTERM,
// taking its temporary CA folder with it.
TEST(Program, ServesUntilTerminated) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX only: the program is forked, read through a pipe and ended with SIGTERM";
#else
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(NALVOR_SIM_PROGRAM, NALVOR_SIM_PROGRAM, "--port", "0", "--seed", "7", "--paused",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* stream = fdopen(out[0], "r");
  std::map<std::string, std::string> printed;
  char line[512];
  while (printed.size() < 3 && std::fgets(line, sizeof line, stream)) {
    std::string text(line);
    auto space = text.find(' ');
    printed[text.substr(0, space)] = text.substr(space + 1, text.size() - space - 2);
  }
  ASSERT_EQ(printed.size(), 3u);
  auto port = static_cast<std::uint16_t>(std::stoi(printed["port"]));
  std::filesystem::path ca = printed["ca"];
  std::ifstream caFile(ca);
  std::string caPem((std::istreambuf_iterator<char>(caFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(caPem.find("BEGIN CERTIFICATE"), std::string::npos);

  auto accounts = simtest::httpsRequest(port, caPem, "GET", "/trading/v1/options/accounts",
                                        {{"Authorization", "Bearer t"}, {"Deriv-App-ID", "1"}});
  EXPECT_EQ(accounts.status, 200);
  auto control =
      simtest::rawTcp(static_cast<std::uint16_t>(std::stoi(printed["control"])), "step 2\n", 300ms);
  EXPECT_NE(control.find("\"ok\":true"), std::string::npos);

  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(ca.parent_path()));
  std::fclose(stream);
#endif
}

}  // namespace
}  // namespace nalvor::sim
