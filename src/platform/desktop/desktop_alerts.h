#pragma once
#include <memory>

#include "platform/alert_sink.h"
#include "platform/desktop/alert_identity.h"

namespace nalvor::platform {

template <class Channels>
class AlertThread;

// Tells alerts through the desktop: a notification from the freedesktop notification service and
// an event sound. Both wait on other processes (the notification service answers over D-Bus, and
// may hang), so they run on a thread of the sink's own; `send` only queues. A missing service,
// sound device or sound theme is logged once and changes nothing else.
class DesktopAlerts final : public AlertSink {
 public:
  explicit DesktopAlerts(AlertIdentity identity);
  // Waits for the alert being told, if any; alerts still queued are dropped with the program.
  ~DesktopAlerts() override;
  DesktopAlerts(const DesktopAlerts&) = delete;
  DesktopAlerts& operator=(const DesktopAlerts&) = delete;

  void send(DesktopAlert alert) override;
  // Blocks until every alert handed over before has been told or has failed to be.
  void drain();

 private:
  class Channels;  // the system's own: defined beside each system's constructor

  std::unique_ptr<AlertThread<Channels>> thread_;
};

}  // namespace nalvor::platform
