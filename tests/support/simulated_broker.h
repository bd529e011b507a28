#pragma once
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "broker/broker_client.h"
#include "loopback_network.h"
#include "platform/clock.h"
#include "sim/simulator.h"

namespace nalvor::support {

// The broker simulator in this process and the program's real network clients reaching it over
// loopback TLS, on one event loop whose clock runs `clientSpeed` times faster than real time.
class SimulatedBroker {
 public:
  SimulatedBroker(sim::SimulatorOptions options, double clientSpeed);

  // Starts the simulator, then the network clients that reach it.
  void start();
  std::shared_ptr<broker::BrokerClient> client(std::string token, std::string appId,
                                               std::function<double()> jitter = {});
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  Connection connect(const std::shared_ptr<broker::BrokerClient>& client,
                     const std::string& accountType, broker::StatusCallback onStatus,
                     std::chrono::milliseconds limit);

  boost::asio::io_context io;
  platform::SteadyClock clock;
  sim::Simulator sim;

 private:
  std::optional<LoopbackNetwork> network_;
};

}  // namespace nalvor::support
