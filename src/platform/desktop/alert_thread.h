#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/alert_sink.h"
#include "platform/desktop/alert_identity.h"
#include "platform/log.h"

namespace nalvor::platform {

// A thread of the sink's own that tells the alerts queued to it, one at a time, through the
// system's `Channels` (made, used and closed on that thread only): telling may wait on other
// processes, and the core's loop must not.
template <class Channels>
class AlertThread {
 public:
  explicit AlertThread(AlertIdentity identity)
      : identity_(std::move(identity)), work_(io_.get_executor()) {
    thread_ = std::thread([this] {
      channels_ = std::make_unique<Channels>(identity_);
      io_.run();
      channels_.reset();
    });
  }
  // Waits for the alert being told, if any; alerts still queued are dropped.
  ~AlertThread() {
    io_.stop();
    thread_.join();
  }
  AlertThread(const AlertThread&) = delete;
  AlertThread& operator=(const AlertThread&) = delete;

  void send(DesktopAlert alert) {
    try {
      boost::asio::post(io_, [this, alert = std::move(alert)] { channels_->tell(alert); });
    } catch (const std::exception& e) {
      logWarning(std::string("An alert was dropped: ") + e.what());
    }
  }

  // Blocks until every alert handed over before has been told or has failed to be.
  void drain() {
    std::promise<void> done;
    auto drained = done.get_future();
    boost::asio::post(io_, [&done] { done.set_value(); });
    drained.wait();
  }

 private:
  AlertIdentity identity_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::unique_ptr<Channels> channels_;
  std::thread thread_;
};

}  // namespace nalvor::platform
