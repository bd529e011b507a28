#pragma once
#include <string>
#include <string_view>

namespace nalvor::platform {

// Whether an alert channel works, so that a missing service or device is logged once, not once per
// alert; a channel that works again and fails again is logged again.
class ChannelHealth {
 public:
  explicit ChannelHealth(std::string channel) : channel_(std::move(channel)) {}
  void worked() { failing_ = false; }
  void failed(std::string_view reason);

 private:
  std::string channel_;
  bool failing_ = false;
};

}  // namespace nalvor::platform
