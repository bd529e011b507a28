/*
 * Runs a simulator and the clients that reach it behind one object, delegating connects and waits
 * to the loopback helpers on its own loop. start must come before client, since the network is
 * built from the certificate and port the started simulator reports.
 */
#include "simulated_broker.h"

#include <stdexcept>
#include <utility>

namespace nalvor::support {

// io is declared before clock and network_, so it is built ahead of them and destroyed after them.
SimulatedBroker::SimulatedBroker(sim::SimulatorOptions options, double clientSpeed)
    : clock(io, clientSpeed), sim(std::move(options)) {}

void SimulatedBroker::start() {
  sim.start();
  network_.emplace(io, sim.caPem(), sim.port());
}

std::shared_ptr<broker::BrokerClient> SimulatedBroker::client(std::string token, std::string appId,
                                                              std::function<double()> jitter) {
  if (!network_) throw std::logic_error("the simulated broker has not been started");
  return network_->client(clock, std::move(token), std::move(appId), std::move(jitter));
}

bool SimulatedBroker::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // Unqualified, the name would find this member instead of the free function.
  return support::runUntil(io, done, limit);
}

Connection SimulatedBroker::connect(const std::shared_ptr<broker::BrokerClient>& client,
                                    const std::string& accountType, broker::StatusCallback onStatus,
                                    std::chrono::milliseconds limit) {
  return connectWithin(io, client, accountType, std::move(onStatus), limit);
}

}  // namespace nalvor::support
