#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "replay/replay.h"

namespace nalvor::ui {

// One long computation (a replay, a simulation) on a thread of its own, started and answered on the
// core's loop. The thread shares nothing with the loop but the run's `RunControl` atomics: its
// inputs are moved into it, and its result is posted back. One run at a time; dropping the runner
// cancels a run under way and waits for its thread, and its result is then never delivered.
class BackgroundRun {
 public:
  explicit BackgroundRun(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}
  ~BackgroundRun() { stop(); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  bool busy() const { return busy_; }
  // How far the run under way has come, 0 to 1; 0 when none is.
  double progress() const { return busy_ && control_ ? control_->progress.load() : 0; }
  // Asks the run under way to end early; its (partial) result is still delivered.
  void cancel() {
    if (busy_ && control_) control_->cancelled = true;
  }
  // Cancels the run under way, waits for its thread and drops its result.
  void stop() {
    cancel();
    alive_ = std::make_shared<const bool>(true);
    if (thread_.joinable()) thread_.join();
    busy_ = false;
  }

  // Runs `work` on a new thread unless a run is under way (false then). `done` gets the result, or
  // the reason the work threw, on the core's loop.
  template <class Result>
  bool start(std::function<Result(replay::RunControl&)> work,
             std::function<void(std::optional<Result>, std::string failure)> done) {
    if (busy_) return false;
    if (thread_.joinable()) thread_.join();
    control_ = std::make_shared<replay::RunControl>();
    busy_ = true;
    std::weak_ptr<const bool> alive = alive_;
    thread_ = std::thread([this, executor = executor_, control = control_, alive,
                           work = std::move(work), done = std::move(done)]() mutable {
      std::optional<Result> result;
      std::string failure;
      try {
        result = work(*control);
      } catch (const std::exception& e) {
        failure = e.what();
      } catch (...) {
        failure = "an unknown error";
      }
      boost::asio::post(executor,
                        [this, alive = std::move(alive), done = std::move(done),
                         result = std::move(result), failure = std::move(failure)]() mutable {
                          if (!alive.lock()) return;
                          if (thread_.joinable()) thread_.join();
                          busy_ = false;
                          done(std::move(result), std::move(failure));
                        });
    });
    return true;
  }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<replay::RunControl> control_;
  bool busy_ = false;
  // Replaced when a run is dropped: the result of a dropped run finds its token gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  std::thread thread_;
};

}  // namespace nalvor::ui
