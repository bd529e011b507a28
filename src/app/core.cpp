#include "app/core.h"

#include <boost/asio/post.hpp>
#include <future>

#include "nalvor/build_config.h"
#include "platform/log.h"
#include "ui/view_model.h"

namespace nalvor::app {
namespace {

// View pushes are coalesced to at most 60 a second: software rendering pays for every one.
constexpr platform::Millis kPublishInterval(16);

}  // namespace

Core::Core() : work_(io_.get_executor()) {}

Core::~Core() { stop(); }

void Core::start(ScreenFactory makeScreen, platform::WindowShell& shell) {
  shell_ = &shell;
  std::promise<void> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "nalvor-core");
    io_.run();
  });
  // A failure here must reach the caller: escaping io_.run() it would end the process unseen.
  boost::asio::post(io_, [this, &makeScreen, &ready] {
    try {
      clock_ = std::make_unique<platform::SteadyClock>(io_, build::kTimeScale);
      publishTimer_ = std::make_unique<platform::Timer>(*clock_);
      screen_ = makeScreen(io_, *clock_, [this] { publish(); });
      ready.set_value();
    } catch (...) {
      ready.set_exception(std::current_exception());
    }
  });
  try {
    started.get();
  } catch (...) {
    stop();
    throw;
  }
}

void Core::stop() {
  if (!thread_.joinable()) return;
  boost::asio::post(io_, [this] {
    publishTimer_.reset();
    screen_.reset();
    clock_.reset();
    work_.reset();
    io_.stop();
  });
  thread_.join();
}

void Core::call(host::BridgeCall call, std::function<void(bool, std::string)> reply) {
  boost::asio::post(io_, [this, call = std::move(call), reply = std::move(reply)] {
    if (!screen_) return reply(false, "the terminal is closing");
    if (call.op == "ready") {
      std::string model;
      try {
        screen_->pageOpened();
        model = viewModelText();
      } catch (const std::exception& e) {
        platform::logError(std::string("the view model could not be written: ") + e.what());
        return reply(false, "the view model could not be written");
      }
      return reply(true, std::move(model));
    }
    try {
      ++intentsTaken_;
      screen_->handleIntent(call.args);
      reply(true, std::to_string(intentsTaken_));
    } catch (const std::exception& e) {
      platform::logError(std::string("an intent failed: ") + e.what());
      reply(false, "the intent could not be carried out");
    }
  });
}

void Core::publish() {
  if (publishTimer_->active()) return;  // a push is already due and will carry this change
  auto wait =
      std::chrono::duration_cast<platform::Millis>(lastPublish_ + kPublishInterval - clock_->now());
  publishTimer_->start(std::max(wait, platform::Millis(0)), [this] {
    lastPublish_ = clock_->now();
    if (!screen_ || !shell_) return;
    // A failed push loses one frame; the next change pushes the whole model again.
    try {
      shell_->push(viewModelText());
    } catch (const std::exception& e) {
      platform::logError(std::string("a view model could not be pushed: ") + e.what());
    }
  });
}

std::string Core::viewModelText() {
  auto model = screen_->viewModel();
  model["intentsTaken"] = intentsTaken_;
  return ui::viewModelText(model);
}

}  // namespace nalvor::app
