#include "platform/desktop/desktop_alerts.h"

#include <boost/asio/post.hpp>
#include <future>

#include "platform/desktop/notification_channel.h"
#include "platform/desktop/sound_channel.h"
#include "platform/log.h"

namespace nalvor::platform {

class DesktopAlerts::Channels {
 public:
  explicit Channels(const AlertIdentity& identity) : notifications_(identity), sounds_(identity) {}

  void tell(const DesktopAlert& alert) {
    if (alert.notify) notifications_.show(alert);
    if (!alert.sound.empty()) sounds_.play(alert);
  }

 private:
  NotificationChannel notifications_;
  SoundChannel sounds_;
};

DesktopAlerts::DesktopAlerts(AlertIdentity identity)
    : identity_(std::move(identity)), work_(io_.get_executor()) {
  thread_ = std::thread([this] {
    channels_ = std::make_unique<Channels>(identity_);
    io_.run();
    channels_.reset();
  });
}

DesktopAlerts::~DesktopAlerts() {
  io_.stop();
  thread_.join();
}

void DesktopAlerts::send(DesktopAlert alert) {
  try {
    boost::asio::post(io_, [this, alert = std::move(alert)] { channels_->tell(alert); });
  } catch (const std::exception& e) {
    logWarning(std::string("An alert was dropped: ") + e.what());
  }
}

void DesktopAlerts::drain() {
  std::promise<void> done;
  auto drained = done.get_future();
  boost::asio::post(io_, [&done] { done.set_value(); });
  drained.wait();
}

}  // namespace nalvor::platform
