#pragma once
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <thread>

#include "platform/alert_sink.h"
#include "platform/desktop/alert_identity.h"

namespace nalvor::platform {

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
  class Channels;

  AlertIdentity identity_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  // Made, used and closed on the sink's thread only.
  std::unique_ptr<Channels> channels_;
  std::thread thread_;
};

}  // namespace nalvor::platform
