#pragma once
#include <string>

namespace nalvor::platform {

// One thing the trader should be told of even while looking at another window.
struct DesktopAlert {
  std::string event;  // the event's name, e.g. "halted"
  std::string title;  // the notification's summary
  std::string body;   // the status text and the account type
  bool notify = true;
  std::string sound;  // a name of the freedesktop sound theme; empty for no sound
};

// Where alerts leave the program: the desktop's notification service and its event sounds.
class AlertSink {
 public:
  virtual ~AlertSink() = default;
  // Hands one alert over and returns at once, whatever becomes of it: a channel that is missing
  // or fails is the sink's own concern and never the caller's. Never throws.
  virtual void send(DesktopAlert alert) = 0;
};

// A sink that sends nothing: for a program without a desktop, and for tests.
class NoAlerts final : public AlertSink {
 public:
  void send(DesktopAlert) override {}
};

}  // namespace nalvor::platform
