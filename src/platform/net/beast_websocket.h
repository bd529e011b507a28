#pragma once
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "platform/net/tls_profile.h"
#include "platform/websocket.h"

namespace nalvor::net {

// WebSockets over TLS (Boost.Beast), on the core's event loop, with the process's TLS profile and
// trust store; the server's name is sent (SNI) and verified. Only wss addresses are opened. The
// opening handshake carries the program's User-Agent and an Origin header naming `origin`.
class BeastWebSocketFactory final : public platform::WebSocketFactory {
 public:
  BeastWebSocketFactory(boost::asio::io_context& io, std::shared_ptr<const TlsClientProfile> tls,
                        std::string origin);
  ~BeastWebSocketFactory() override;
  BeastWebSocketFactory(const BeastWebSocketFactory&) = delete;
  BeastWebSocketFactory& operator=(const BeastWebSocketFactory&) = delete;

  // Throws nalvor::Error for anything but a well-formed wss address; the message never quotes
  // the address (it carries a one-time credential).
  std::shared_ptr<platform::WebSocket> open(const std::string& url,
                                            platform::WebSocketHandlers handlers) override;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace nalvor::net
