#pragma once
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "broker/broker_client.h"
#include "platform/clock.h"
#include "platform/net/beast_websocket.h"
#include "platform/net/curl_http_client.h"

namespace nalvor::support {

// The program's real HTTPS and WebSocket clients, as the terminal builds them, allowed to reach
// only a broker on 127.0.0.1:`port` that presents a certificate signed by `caPem`.
class LoopbackNetwork {
 public:
  LoopbackNetwork(boost::asio::io_context& io, const std::string& caPem, std::uint16_t port);

  // A client of that broker; `jitter` spreads its reconnections as broker::BrokerServices says.
  std::shared_ptr<broker::BrokerClient> client(platform::Clock& clock, std::string token,
                                               std::string appId,
                                               std::function<double()> jitter = {});

  const std::string restBase;

 private:
  std::shared_ptr<net::TlsClientProfile> tls_;
  net::CurlHttpClient http_;
  net::BeastWebSocketFactory sockets_;
};

// Runs the loop in short slices until `done` holds; false once `limit` of real time has passed.
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& done,
              std::chrono::milliseconds limit);

struct Connection {
  bool connected = false;
  std::string failure;  // the connect's message, or nothing when it never ended
};

// Connects `client` to the account of `accountType`, running the loop until the connect has ended
// or `limit` of real time has passed.
Connection connectWithin(boost::asio::io_context& io,
                         const std::shared_ptr<broker::BrokerClient>& client,
                         const std::string& accountType, broker::StatusCallback onStatus,
                         std::chrono::milliseconds limit);

}  // namespace nalvor::support
