// The core thread, driven the way the window's thread drives it, over a fake window: what a
// failure on the core thread does, and what the page receives.
#include "app/core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace nalvor::app {
namespace {

using namespace std::chrono_literals;

// Long enough for a loaded machine; a passing test waits only for the core's next handler.
constexpr auto kPatience = 10s;

class FakeShell final : public platform::WindowShell {
 public:
  void open() override {}
  void run() override {}
  void requestClose() override {}
  void push(std::string viewModelJson) override {
    std::lock_guard lock(mutex_);
    pushed_.push_back(std::move(viewModelJson));
    arrived_.notify_all();
  }

  // The n-th view model pushed, counting from 1, once it has arrived.
  std::optional<std::string> waitForPush(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kPatience, [&] { return pushed_.size() >= n; })) {
      return std::nullopt;
    }
    return pushed_[n - 1];
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> pushed_;
};

// A screen whose model is a status text set by each intent, and whose first few view models
// cannot be drawn.
class FakeScreen final : public ui::Screen {
 public:
  FakeScreen(std::function<void()> changed, int failures)
      : changed_(std::move(changed)), failuresLeft_(failures) {}

  Json viewModel() override {
    ++drawn;
    if (failuresLeft_ > 0) {
      --failuresLeft_;
      throw std::runtime_error("the model could not be drawn");
    }
    return {{"statusText", status_}};
  }
  void pageOpened() override { ++pagesOpened; }
  void handleIntent(const Json& intent) override {
    status_ = intent.at("text").get<std::string>();
    changed_();
  }

  static inline std::atomic<int> drawn = 0;
  static inline std::atomic<int> pagesOpened = 0;

 private:
  std::function<void()> changed_;
  int failuresLeft_;
  std::string status_;
};

struct Reply {
  bool ok;
  std::string json;
};

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeScreen::drawn = 0;
    FakeScreen::pagesOpened = 0;
  }

  void startWith(int failures) {
    core.start(
        [failures](auto&, auto&, auto changed) {
          return std::make_unique<FakeScreen>(std::move(changed), failures);
        },
        shell);
  }

  Reply call(std::string op, Json args = Json::object()) {
    std::promise<Reply> replied;
    auto reply = replied.get_future();
    core.call({std::move(op), std::move(args)}, [&replied](bool ok, std::string json) {
      replied.set_value({ok, std::move(json)});
    });
    if (reply.wait_for(kPatience) != std::future_status::ready) return {false, "no reply"};
    return reply.get();
  }

  FakeShell shell;
  Core core;
};

TEST_F(CoreTest, AScreenFactoryThatThrowsMakesStartThrowAndTheProcessGoesOn) {
  try {
    core.start(
        [](auto&, auto&, auto) -> std::unique_ptr<ui::Screen> {
          throw std::runtime_error("the journal could not be opened");
        },
        shell);
    FAIL() << "start returned";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the journal could not be opened");
  }
  core.stop();

  Core another;
  another.start([](auto&, auto&, auto changed) { return std::make_unique<FakeScreen>(changed, 0); },
                shell);
  another.stop();
}

TEST_F(CoreTest, BrokenUtf8InTheModelReachesThePageAsValidText) {
  startWith(0);
  ASSERT_TRUE(call("intent", {{"text", "Failed: \xFF\xFE{ caf\xC3\xA9"}}).ok);
  const auto expected = R"({"statusText":"Failed: \ufffd\ufffd{ caf\u00e9","intentsTaken":1})";
  EXPECT_EQ(shell.waitForPush(1), expected);
  auto ready = call("ready");
  EXPECT_TRUE(ready.ok);
  EXPECT_EQ(ready.json, expected);
}

TEST_F(CoreTest, AModelThatCannotBeWrittenIsLoggedAndTheLoopGoesOn) {
  startWith(2);
  // The page's first request is refused with a reason...
  auto ready = call("ready");
  EXPECT_FALSE(ready.ok);
  EXPECT_EQ(ready.json, "the view model could not be written");

  // ...a push whose model fails is dropped...
  ASSERT_TRUE(call("intent", {{"text", "lost"}}).ok);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (FakeScreen::drawn < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(FakeScreen::drawn, 2);

  // ...and the next change is pushed as usual.
  ASSERT_TRUE(call("intent", {{"text", "Connected"}}).ok);
  EXPECT_EQ(shell.waitForPush(1), R"({"statusText":"Connected","intentsTaken":2})");
  EXPECT_TRUE(call("ready").ok);
}

// The page tells a model that holds its edit from one written before, whichever reaches it first.
TEST_F(CoreTest, EachAnswerIsTheCountOfIntentsTakenInAndEachModelCarriesItsCount) {
  startWith(0);
  EXPECT_EQ(call("intent", {{"text", "one"}}).json, "1");
  auto pushed = shell.waitForPush(1);
  ASSERT_TRUE(pushed);
  EXPECT_EQ(Json::parse(*pushed)["intentsTaken"], 1);
  EXPECT_EQ(call("intent", {{"text", "two"}}).json, "2");
  EXPECT_EQ(Json::parse(call("ready").json)["intentsTaken"], 2);
  EXPECT_EQ(FakeScreen::pagesOpened, 1);
}

}  // namespace
}  // namespace nalvor::app
