#include "platform/desktop/desktop_alerts.h"

#include "platform/desktop/alert_thread.h"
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
    : thread_(std::make_unique<AlertThread<Channels>>(std::move(identity))) {}

DesktopAlerts::~DesktopAlerts() = default;

void DesktopAlerts::send(DesktopAlert alert) { thread_->send(std::move(alert)); }

void DesktopAlerts::drain() { thread_->drain(); }

}  // namespace nalvor::platform
