#pragma once
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/http.h"
#include "platform/websocket.h"
#include "sim/exchange.h"

namespace nalvor::replay {

// The simulated broker inside the program, for a replay: the client's two seams (HTTP and
// WebSocket) served by a sim::Exchange on the replay's own event loop, with no socket and no
// thread. A request or a frame the client writes is handled at once, at the exchange's time; every
// answer and every frame the exchange writes reaches the client as a handler posted on the loop,
// as a real connection's would. Time moves only when the caller advances the exchange.
class InProcessBroker final : private sim::Outbox {
 public:
  // The base address a client of this broker is given; nothing is ever sent to it.
  static constexpr const char* kRestBase = "https://replay.invalid";

  InProcessBroker(boost::asio::io_context& io, sim::ExchangeOptions options);
  ~InProcessBroker() override;
  InProcessBroker(const InProcessBroker&) = delete;
  InProcessBroker& operator=(const InProcessBroker&) = delete;

  sim::Exchange& exchange() { return exchange_; }
  platform::HttpClient& http() { return http_; }
  platform::WebSocketFactory& sockets() { return sockets_; }

 private:
  class Socket;
  class Http final : public platform::HttpClient {
   public:
    explicit Http(InProcessBroker& broker) : broker_(broker) {}
    void request(platform::HttpRequest request, Callback done) override;

   private:
    InProcessBroker& broker_;
  };
  class Sockets final : public platform::WebSocketFactory {
   public:
    explicit Sockets(InProcessBroker& broker) : broker_(broker) {}
    std::shared_ptr<platform::WebSocket> open(const std::string& url,
                                              platform::WebSocketHandlers handlers) override;

   private:
    InProcessBroker& broker_;
  };

  // sim::Outbox
  void send(sim::ConnectionId connection, std::string frame) override;
  void drop(sim::ConnectionId connection, sim::DropKind kind) override;

  boost::asio::io_context& io_;
  sim::Exchange exchange_;
  Http http_{*this};
  Sockets sockets_{*this};
  // The open connections' sockets; a socket the client let go of is gone from here.
  std::map<sim::ConnectionId, std::weak_ptr<Socket>> connections_;
};

}  // namespace nalvor::replay
