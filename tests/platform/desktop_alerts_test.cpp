// The desktop alerts against a stand-in notification service on a private session bus that this
// test program starts for itself: what the service is told, that telling never holds the caller
// up, and that a missing channel is logged once per outage.
#include "platform/desktop/desktop_alerts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace nalvor::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The session bus of this test program, kept for its whole run: GLib holds on to the first
// session bus it connects to.
class PrivateSessionBus : public testing::Environment {
 public:
  void SetUp() override {
    daemon_ = popen("exec dbus-daemon --session --nofork --print-address=1 --print-pid=1", "r");
    ASSERT_NE(daemon_, nullptr);
    char address[512] = {}, pid[32] = {};
    ASSERT_NE(fgets(address, sizeof address, daemon_), nullptr) << "dbus-daemon did not start";
    ASSERT_NE(fgets(pid, sizeof pid, daemon_), nullptr);
    pid_ = std::atoi(pid);
    std::string text = address;
    text.erase(text.find_last_not_of('\n') + 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
    // No sound device in a test: a driver that does not exist fails the same way, everywhere.
    setenv("CANBERRA_DRIVER", "none", 1);
  }
  void TearDown() override {
    if (pid_ > 0) kill(pid_, SIGTERM);
    if (daemon_) pclose(daemon_);
  }

 private:
  FILE* daemon_ = nullptr;
  pid_t pid_ = -1;
};

const auto* const kBus = testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// The stand-in service, recording into a file of the test's own.
class Recorder {
 public:
  explicit Recorder(std::vector<std::string> extra = {})
      : file_(fs::temp_directory_path() / ("notifications-" + std::to_string(getpid()) + "-" +
                                           std::to_string(++made_) + ".jsonl")) {
    fs::remove(file_);
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(ready[1], STDOUT_FILENO);
      std::vector<const char*> args{NALVOR_NOTIFICATION_RECORDER, file_.c_str()};
      for (const auto& arg : extra) args.push_back(arg.c_str());
      args.push_back(nullptr);
      execv(args[0], const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(ready[1]);
    char line[16] = {};
    EXPECT_GT(read(ready[0], line, sizeof line - 1), 0) << "the recorder did not start";
    close(ready[0]);
  }
  ~Recorder() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> result;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) result.push_back(nlohmann::json::parse(line));
    return result;
  }
  // Waits until `count` Notify calls came; alerts are told in order, so every alert sent before
  // the one that made the last call has been dealt with.
  std::vector<nlohmann::json> awaitCalls(std::size_t count) const {
    for (auto until = std::chrono::steady_clock::now() + 20s;
         calls().size() < count && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
    return calls();
  }

 private:
  static inline int made_ = 0;
  fs::path file_;
  pid_t pid_ = -1;
};

const AlertIdentity kPractice{"Nalvor Software Practice", "com.nalvor.software.practice",
                              "com.nalvor.software"};

DesktopAlert alert(std::string title, bool notify = true, std::string sound = "") {
  return {"halted", std::move(title), "HALTED: Max stake reached <& 5 USD>\nDemo account", notify,
          std::move(sound)};
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(DesktopAlerts, TellsTheServiceWhatHappenedAndWhoSaysSo) {
  Recorder recorder;
  DesktopAlerts alerts(kPractice);
  alerts.send(alert("Only a sound", false));
  alerts.send(alert("Trading halted"));
  const auto calls = recorder.awaitCalls(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (nlohmann::json{{"app_name", "Nalvor Software Practice"},
                                      {"app_icon", "com.nalvor.software"},
                                      {"summary", "Trading halted"},
                                      {"body", "HALTED: Max stake reached <& 5 USD>\nDemo account"},
                                      {"desktop_entry", "com.nalvor.software.practice"}}));
}

TEST(DesktopAlerts, SendReturnsAtOnceWhileTheServiceHangs) {
  Recorder recorder({"--answer-after-ms", "3000"});
  DesktopAlerts alerts(kPractice);
  const auto start = std::chrono::steady_clock::now();
  alerts.send(alert("First"));
  recorder.awaitCalls(1);
  alerts.send(alert("Second"));
  alerts.send(alert("Third"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(recorder.calls().size(), 1u) << "the first call is still unanswered";
}

TEST(DesktopAlerts, AMissingServiceIsLoggedOncePerOutage) {
  DesktopAlerts alerts(kPractice);
  testing::internal::CaptureStderr();
  alerts.send(alert("Lost 1"));
  alerts.send(alert("Lost 2"));
  alerts.drain();
  {
    Recorder recorder;
    alerts.send(alert("Told"));
    EXPECT_EQ(recorder.awaitCalls(1).size(), 1u);
  }
  alerts.send(alert("Lost again"));
  alerts.drain();
  Recorder recorder;
  alerts.send(alert("Told again"));
  EXPECT_EQ(recorder.awaitCalls(1).size(), 1u);
  const auto log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(log, "Desktop notifications unavailable"), 2u) << log;
  EXPECT_NE(log.find("org.freedesktop.Notifications"), std::string::npos) << log;
}

TEST(DesktopAlerts, AMissingSoundDeviceIsLoggedOnceAndNotificationsGoOn) {
  Recorder recorder;
  DesktopAlerts alerts(kPractice);
  testing::internal::CaptureStderr();
  alerts.send(alert("Halted", true, "dialog-warning"));
  alerts.send(alert("Halted again", true, "dialog-warning"));
  const auto calls = recorder.awaitCalls(2);
  alerts.send(alert("Barrier"));
  recorder.awaitCalls(3);
  const auto log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(occurrences(log, "Alert sounds unavailable"), 1u) << log;
  EXPECT_EQ(occurrences(log, "Desktop notifications unavailable"), 0u) << log;
}

}  // namespace
}  // namespace nalvor::platform
