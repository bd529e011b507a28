#include "platform/desktop/sound_channel.h"

#include <canberra.h>

namespace nalvor::platform {

SoundChannel::SoundChannel(const AlertIdentity& identity) : created_(ca_context_create(&context_)) {
  if (created_ != CA_SUCCESS) {
    context_ = nullptr;
    return;
  }
  // The sound server shows these beside the program's sounds, e.g. in a volume mixer.
  ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, identity.name.c_str(),
                          CA_PROP_APPLICATION_ID, identity.desktopEntry.c_str(),
                          CA_PROP_APPLICATION_ICON_NAME, identity.icon.c_str(), nullptr);
}

SoundChannel::~SoundChannel() {
  if (context_) ca_context_destroy(context_);
}

void SoundChannel::play(const DesktopAlert& alert) {
  const int played = context_
                         ? ca_context_play(context_, 0, CA_PROP_EVENT_ID, alert.sound.c_str(),
                                           CA_PROP_EVENT_DESCRIPTION, alert.title.c_str(), nullptr)
                         : created_;
  if (played == CA_SUCCESS) {
    health_.worked();
    return;
  }
  health_.failed(std::string("\"") + alert.sound + "\": " + ca_strerror(played));
}

}  // namespace nalvor::platform
