#include "platform/desktop/channel_health.h"

#include "platform/log.h"

namespace nalvor::platform {

void ChannelHealth::failed(std::string_view reason) {
  if (failing_) return;
  failing_ = true;
  logWarning(channel_ + " unavailable, trading goes on without them: " + std::string(reason));
}

}  // namespace nalvor::platform
