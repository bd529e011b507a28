#pragma once
#include "platform/alert_sink.h"
#include "platform/desktop/alert_identity.h"
#include "platform/desktop/channel_health.h"

struct ca_context;

namespace nalvor::platform {

// Plays alerts' sounds by their names in the freedesktop sound theme, through the desktop's
// event-sound facility. Used on the alerts' own thread only.
class SoundChannel {
 public:
  explicit SoundChannel(const AlertIdentity& identity);
  ~SoundChannel();
  SoundChannel(const SoundChannel&) = delete;
  SoundChannel& operator=(const SoundChannel&) = delete;

  void play(const DesktopAlert& alert);

 private:
  ca_context* context_ = nullptr;
  int created_;
  ChannelHealth health_{"Alert sounds"};
};

}  // namespace nalvor::platform
