#pragma once
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../broker/broker_fixture.h"
#include "memory_secret_store.h"
#include "ui/terminal_screen.h"

namespace nalvor::ui::testing {

using broker::fixture::FakeHttp;
using broker::fixture::FakeSocket;
using broker::fixture::FakeSockets;

// Stays alive when a screen is replaced, which is how tests imitate a restart. The values are
// public so that a test can clear them.
class FakeSettings final : public platform::SettingsStore {
 public:
  std::optional<std::string> get(const std::string& key) const override {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional(it->second);
  }
  bool set(const std::string& key, const std::string& value) override {
    values[key] = value;
    return true;
  }
  std::map<std::string, std::string> values;
};

// A terminal screen on virtual time, connecting through a real broker client to the fake
// broker network, driven by the intents the view would send.
class ScreenFixture : public ::testing::Test {
 protected:
  // The broker answers every heartbeat, as the real one does: a client whose heartbeat went
  // unanswered would renew its connection.
  ScreenFixture() {
    sockets.onSend = [this](const std::string& frame) {
      if (frame != R"({"ping":1})") return;
      // Posting makes the pong arrive after the send has returned, as from a network. The socket
      // is captured now because a newer one may have been created by the time the handler runs.
      boost::asio::post(io, [socket = sockets.created.back()] {
        if (socket->isOpen()) socket->receive(broker::fixture::pong().dump());
      });
    };
  }

  std::unique_ptr<TerminalScreen> makeScreen(trading::JournalLink journal = {},
                                             std::filesystem::path documents = {}) {
    auto made =
        std::make_unique<TerminalScreen>(services(std::move(journal), std::move(documents)));
    // Runs the handlers queued during construction, among them any answers of the secret store,
    // which arrives through the loop and not at once.
    clock.settle();
    return made;
  }

  ScreenServices services(trading::JournalLink journal = {}, std::filesystem::path documents = {}) {
    return ScreenServices{
        .executor = io.get_executor(),
        .clock = clock,
        .makeClient =
            [this](std::string token, std::string appId) {
              tokensUsed.push_back(token);
              return broker::BrokerClient::create(
                  {clock, http, sockets, "https://broker.test", [] { return 0.0; }},
                  std::move(token), std::move(appId));
            },
        .settings = settings,
        .secrets = secrets,
        .journal = std::move(journal),
        .documents = std::move(documents),
        .replayEngines = replayEngines,
    };
  }

  // Ends the screen while loop, clock and sockets still exist, then runs what its destruction left
  // in the queue.
  void TearDown() override {
    screen.reset();
    clock.settle();
  }

  void intent(Json members) {
    screen->handleIntent(members);
    clock.settle();
  }
  void type(const std::string& field, const std::string& text) {
    intent({{"kind", "edit"}, {"field", field}, {"text", text}, {"partial", false}});
  }
  void press(const std::string& button) { intent({{"kind", "press"}, {"button", button}}); }

  FakeSocket& socket() { return *sockets.created.back(); }

  // The frames the screen's client sent, parsed, of one kind ("ticks", "balance", ...).
  std::vector<Json> sent(const std::string& kind) {
    // Looks at the newest socket only, so frames sent before a reconnection are not found.
    std::vector<Json> found;
    for (const auto& frame : socket().sentJson()) {
      if (frame.contains(kind)) found.push_back(frame);
    }
    return found;
  }
  // Needs at least one such frame to have been sent on the current socket.
  Json last(const std::string& kind) { return sent(kind).back(); }

  void reply(const Json& request, Json members) {
    // The reply must carry the request's own req_id for the client to match the two.
    members["req_id"] = request.at("req_id");
    socket().receive(members.dump());
    clock.settle();
  }

  // Types the two fields, presses connect and lets the socket open.
  void connect() {
    type("appId", "1234");
    type("token", "pat");
    press("connect");
    ASSERT_FALSE(sockets.created.empty());
    socket().accept();
    clock.settle();
  }

  Json model() { return screen->viewModel(); }

  boost::asio::io_context io;
  platform::VirtualClock clock{io};
  FakeHttp http{io};
  FakeSockets sockets;
  FakeSettings settings;
  MemorySecretStore secrets{io.get_executor()};
  std::vector<std::string> tokensUsed;
  // The engines the screen's replays and simulations run through.
  ReplayEngines replayEngines;
  std::unique_ptr<TerminalScreen> screen;
};

}  // namespace nalvor::ui::testing
