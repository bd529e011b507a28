#pragma once
#include "platform/alert_sink.h"
#include "platform/desktop/alert_identity.h"
#include "platform/desktop/channel_health.h"

namespace nalvor::platform {

// Shows alerts through the freedesktop notification service on the session bus. Its calls wait
// for the service's answer: it is used on the alerts' own thread only.
class NotificationChannel {
 public:
  explicit NotificationChannel(AlertIdentity identity);
  ~NotificationChannel();
  NotificationChannel(const NotificationChannel&) = delete;
  NotificationChannel& operator=(const NotificationChannel&) = delete;

  void show(const DesktopAlert& alert);

 private:
  AlertIdentity identity_;
  ChannelHealth health_{"Desktop notifications"};
};

}  // namespace nalvor::platform
