#include "host/web_view_host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <thread>

#include "host/bridge_script.h"
#include "packed_table.h"
#include "private_files.h"

namespace nalvor::host {
namespace {

namespace fs = std::filesystem;

// What the host asked of its backend. Posted tasks wait until the test runs them, as the window's
// thread would.
struct Seen {
  std::optional<platform::WebViewWindow> window;
  platform::WebViewHandlers handlers;
  std::vector<std::string> navigations;
  std::vector<std::string> evaluated;
  int closes = 0;
  std::mutex mutex;
  std::deque<std::function<void()>> posted;

  void runPosted() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex);
        if (posted.empty()) return;
        task = std::move(posted.front());
        posted.pop_front();
      }
      task();
    }
  }
};

class FakeBackend final : public platform::WebViewBackend {
 public:
  explicit FakeBackend(Seen& seen) : seen_(seen) {}
  bool initialiseToolkit() override { return true; }
  std::string messageChannelScript() const override { return "fake.channel"; }
  void open(const platform::WebViewWindow& window, platform::WebViewHandlers handlers) override {
    seen_.window = window;
    seen_.handlers = std::move(handlers);
  }
  void navigate(const std::string& uri) override { seen_.navigations.push_back(uri); }
  void evaluate(const std::string& script) override { seen_.evaluated.push_back(script); }
  void run() override {}
  void close() override { ++seen_.closes; }
  void post(std::function<void()> task) override {
    std::lock_guard lock(seen_.mutex);
    seen_.posted.push_back(std::move(task));
  }
  void showErrorDialog(const std::string&) override {}

 private:
  Seen& seen_;
};

struct Call {
  BridgeCall call;
  std::function<void(bool, std::string)> reply;
};

PackedTable entryDocument() {
  PackedTable table;
  table.add("/index.html", "<!doctype html>");
  return table;
}

class Host : public ::testing::Test {
 protected:
  Host() {
    icons_.add("/16.png", "png-16");
    icons_.add("/24.png", "not brotli", /*packed=*/false);
    icons_.add("/32.png", "png-32");
    dir_ = fs::temp_directory_path() /
           ("nalvor-host-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    host_ = std::make_unique<WebViewHost>(
        config_, icons_.entries(), std::make_unique<FakeBackend>(seen_),
        WebViewPaths{dir_ / "profile", dir_ / "cache"}, /*automation=*/true,
        [this](BridgeCall call, std::function<void(bool, std::string)> reply) {
          calls_.push_back({std::move(call), std::move(reply)});
        });
  }
  ~Host() override { fs::remove_all(dir_); }

  void send(const char* page, const std::string& message) {
    seen_.handlers.onMessage(page, message);
  }

  PackedTable documents_ = entryDocument(), icons_;
  HostConfiguration config_{{}, {}, {}, DocumentStore(documents_.entries())};
  fs::path dir_;
  Seen seen_;
  std::vector<Call> calls_;
  std::unique_ptr<WebViewHost> host_;
};

TEST_F(Host, TheProfileFolderIsItsOwnersAlone) {
  NALVOR_SKIP_WITHOUT_ACCESS_LISTS();
  host_->open();
  ASSERT_TRUE(seen_.window);
  EXPECT_TRUE(test_support::isPrivate(seen_.window->profileDir));
}

TEST_F(Host, OpensTheConfiguredWindowOnTheAppsOrigin) {
  host_->open();

  ASSERT_TRUE(seen_.window);
  const auto& window = *seen_.window;
  EXPECT_EQ(window.title, "Nalvor Software V 6.3.0");
  EXPECT_EQ(window.role, "main");
  EXPECT_EQ(window.innerWidth, 1024);
  EXPECT_EQ(window.innerHeight, 768);
  EXPECT_TRUE(window.resizable);
  EXPECT_FALSE(window.developerTools);
  EXPECT_EQ(window.iconPngs, (std::vector<std::string>{"png-16", "png-32"}));
  EXPECT_TRUE(window.automation);
  EXPECT_EQ(window.applicationName, "Nalvor Software");
  EXPECT_EQ(window.profileDir, dir_ / "profile");
  EXPECT_TRUE(fs::is_directory(window.cacheDir));

  EXPECT_EQ(seen_.handlers.scheme, "app");
  EXPECT_EQ(seen_.handlers.scriptAtDocumentStart, bridgeScript("fake.channel"));
  EXPECT_EQ(seen_.navigations, (std::vector<std::string>{"app://main/"}));
  auto served = seen_.handlers.serve("app://main/", "/");
  EXPECT_EQ(served.outcome, platform::SchemeResponse::Outcome::served);
  EXPECT_EQ(served.bytes, "<!doctype html>");
  EXPECT_EQ(seen_.handlers.serve("app://evil/", "/").outcome,
            platform::SchemeResponse::Outcome::forbidden);
  EXPECT_TRUE(seen_.handlers.allowNavigation("app://main/index.html", false));
  EXPECT_FALSE(seen_.handlers.allowNavigation("https://deriv.com/", false));
  EXPECT_FALSE(seen_.handlers.allowNavigation("app://main/", true));
}

TEST_F(Host, AGrantedCallReachesTheCoreAndItsAnswerReturnsOnTheWindowsThread) {
  host_->open();
  send("app://main/", R"(5:{"op":"intent","args":{"kind":"press","button":"buy"}})");

  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].call.op, "intent");
  EXPECT_EQ(calls_[0].call.args, (Json{{"kind", "press"}, {"button", "buy"}}));
  std::thread core([&] { calls_[0].reply(true, R"({"x":"</script>"})"); });
  core.join();
  EXPECT_TRUE(seen_.evaluated.empty());  // not evaluated off the window's thread
  seen_.runPosted();
  EXPECT_EQ(seen_.evaluated,
            (std::vector<std::string>{answerScript(5, true, R"({"x":"</script>"})")}));
}

TEST_F(Host, TheEmergencyShortcutReachesTheCoreAsAnIntentWithoutAnsweringThePage) {
  host_->open();
  ASSERT_TRUE(seen_.window);
  ASSERT_EQ(seen_.window->shortcuts.size(), 1u);
  const auto& stop = seen_.window->shortcuts[0];
  EXPECT_EQ(stop.name, "emergencyStop");
  EXPECT_EQ(stop.key, 'S');
  EXPECT_TRUE(stop.control);
  EXPECT_TRUE(stop.shift);
  EXPECT_FALSE(stop.alt);

  seen_.handlers.onShortcut("somethingElse");
  EXPECT_TRUE(calls_.empty());
  seen_.handlers.onShortcut("emergencyStop");
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].call.op, "intent");
  EXPECT_EQ(calls_[0].call.args, (Json{{"kind", "press"}, {"button", "emergencyStop"}}));
  calls_[0].reply(true, "1");
  seen_.runPosted();
  EXPECT_TRUE(seen_.evaluated.empty()) << "no page call is waiting for this answer";
}

TEST_F(Host, ARefusedMessageIsAnsweredAtOnceAndNeverReachesTheCore) {
  host_->open();
  struct Case {
    const char* page;
    std::string message;
    std::vector<std::string> evaluated;
  } cases[] = {
      {"app://main/",
       R"(8:{"op":"fetch","args":{}})",
       {answerScript(8, false, "operation not granted: fetch")}},
      {"https://evil.example/",
       R"(9:{"op":"ready"})",
       {answerScript(9, false, "refused: the page is not of the app's origin")}},
      {"app://main/",
       "10:not json",
       {answerScript(10, false, "refused: the message is not a JSON object")}},
      {"app://main/", R"({"op":"ready"})", {}},  // names no call to answer
  };
  for (const auto& c : cases) {
    seen_.evaluated.clear();
    send(c.page, c.message);
    EXPECT_EQ(seen_.evaluated, c.evaluated) << c.message;
  }
  EXPECT_TRUE(calls_.empty());
  std::lock_guard lock(seen_.mutex);
  EXPECT_TRUE(seen_.posted.empty());
}

TEST_F(Host, ViewModelsAnswersAndClosingReachTheWindowInTheOrderGiven) {
  host_->open();
  send("app://main/", R"(1:{"op":"ready"})");
  ASSERT_EQ(calls_.size(), 1u);

  std::thread core([&] {
    host_->push(R"({"statusText":"first"})");
    calls_[0].reply(true, R"({"statusText":"first"})");
    host_->push(R"({"statusText":"second"})");
    host_->requestClose();
  });
  core.join();
  EXPECT_EQ(seen_.closes, 0);
  seen_.runPosted();
  EXPECT_EQ(seen_.evaluated,
            (std::vector<std::string>{deliveryScript(R"({"statusText":"first"})"),
                                      answerScript(1, true, R"({"statusText":"first"})"),
                                      deliveryScript(R"({"statusText":"second"})")}));
  EXPECT_EQ(seen_.closes, 1);
}

}  // namespace
}  // namespace nalvor::host
