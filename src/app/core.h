#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "host/bridge.h"
#include "platform/clock.h"
#include "platform/window_shell.h"
#include "ui/screen.h"

namespace nalvor::app {

// The core thread: one event loop that runs the screen, the trading logic and the broker
// connection, one handler at a time, with no locks. The window's thread talks to it only by
// posting.
class Core {
 public:
  // Makes the screen on the core's loop; `changed` is the change notice it must call after every
  // change of what the view shows.
  using ScreenFactory = std::function<std::unique_ptr<ui::Screen>(
      boost::asio::io_context&, platform::Clock&, std::function<void()> changed)>;

  Core();
  ~Core();

  // Starts the loop and creates the screen on it; view models go to `shell`.
  void start(ScreenFactory makeScreen, platform::WindowShell& shell);
  // Ends the loop after the screen is gone; called after the window has closed.
  void stop();

  // A vetted bridge call from the window's thread.
  void call(host::BridgeCall call, std::function<void(bool ok, std::string json)> reply);

 private:
  void publish();
  // The screen's model as the page receives it, with the count of intents taken in so far.
  std::string viewModelText();

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::unique_ptr<platform::SteadyClock> clock_;
  std::unique_ptr<ui::Screen> screen_;
  std::unique_ptr<platform::Timer> publishTimer_;
  platform::TimePoint lastPublish_{};
  // Intents taken in so far. The answer to an intent is this count, and every model carries the
  // count it was written at: the page then knows which model already holds a given edit, whatever
  // order the two reach it in.
  std::uint64_t intentsTaken_ = 0;
  platform::WindowShell* shell_ = nullptr;
  std::thread thread_;
};

}  // namespace nalvor::app
