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
  // The broker this program trades with, before anything else: nothing for the live terminal; the
  // practice build makes a certificate authority for this run and opens its market on loopback
  // with a certificate signed by it. Throws when the market cannot be opened.
  void openBroker();
  // The TLS client profile with the trust anchors of that broker.
  void installTlsProfile();
  // The hosts outbound HTTPS may reach: that broker's.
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
