#pragma once
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>

#include "host/config.h"
#include "platform/clock.h"
#include "platform/xdg.h"
#include "ui/screen.h"

namespace nalvor::app {

// What differs between the live terminal and the practice build: where its files live, which
// broker it trades with and which certificates it trusts. One implementation is linked into each.
class Program {
 public:
  Program();
  ~Program();
  // Start-up step 1: the TLS client profile and the trust anchors it accepts. The practice build
  // makes its market's certificate authority here, the one anchor it trusts.
  void fixTlsProfile();
  // Start-up step 2: the hosts outbound HTTPS may reach. The practice build opens its market here,
  // since the market's loopback port is the one host.
  void registerHttpFacility();
  std::string identifier() const;
  bool practice() const;
  static host::HostConfiguration configuration();
  std::unique_ptr<ui::Screen> makeScreen(boost::asio::io_context& io, platform::Clock& clock,
                                         const platform::AppDirs& dirs,
                                         std::function<void()> changed);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nalvor::app
