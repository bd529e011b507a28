#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "sim/exchange.h"
#include "sim/tls_identity.h"

namespace boost::asio {
class io_context;
}

namespace nalvor::sim {

// What the server asks of the simulator; called on the server's event loop.
class ServerHandler {
 public:
  virtual ~ServerHandler() = default;
  virtual RestResponse rest(const RestRequest& request) = 0;
  virtual UpgradeVerdict upgrade(std::string_view target) = 0;
  virtual ConnectionId opened(const UpgradeVerdict& verdict) = 0;
  virtual void frame(ConnectionId connection, std::string_view text) = 0;
  virtual void closed(ConnectionId connection) = 0;
};

// HTTPS and secure WebSocket on one loopback port. It holds no broker state: every request goes
// to the handler, and the exchange's frames come back through the Outbox side.
class Server final : public Outbox {
 public:
  Server(boost::asio::io_context& io, const TlsIdentity& identity, ServerHandler& handler);
  ~Server() override;

  // Binds 127.0.0.1:`port` (0 picks a free port) and starts accepting; returns the port.
  std::uint16_t listen(std::uint16_t port);
  // Stops accepting and cuts every connection.
  void stop();

  void send(ConnectionId connection, std::string frame) override;
  void drop(ConnectionId connection, DropKind kind) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace nalvor::sim
