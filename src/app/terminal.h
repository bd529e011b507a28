#pragma once
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/net/http_scope.h"
#include "platform/net/tls_profile.h"
#include "platform/xdg.h"
#include "ui/screen.h"

namespace nalvor::app {

// Where a terminal trades and whom it trusts.
struct BrokerSetup {
  std::shared_ptr<const net::TlsClientProfile> tls;
  net::HttpScope scope;
  std::string restBase;  // "https://api.derivws.com"
};

// The terminal screen with everything it works through: the HTTPS facility, the WebSocket client
// and the two stores. Created and destroyed on the core's event loop.
std::unique_ptr<ui::Screen> makeTerminal(boost::asio::io_context& io, platform::Clock& clock,
                                         const BrokerSetup& broker, const platform::AppDirs& dirs,
                                         const std::string& identifier, bool practice,
                                         std::function<void()> changed);

}  // namespace nalvor::app
