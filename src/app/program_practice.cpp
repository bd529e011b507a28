// The practice build: the same terminal trading against a simulated market started inside the
// process on a loopback port, with a certificate made at start that only this build trusts. Any
// application ID and token are accepted; a demo and a real practice account hold 10 000 USD each.
// Its settings, token and profile live apart from the live terminal's.
#include "app/program.h"
#include "app/terminal.h"
#include "nalvor/build_config.h"
#include "sim/simulator.h"

namespace nalvor::app {
namespace {

std::unique_ptr<sim::Simulator> openMarket(const sim::TlsIdentity& identity) {
  sim::SimulatorOptions options;
  options.identity = identity;
  options.speed = build::kTimeScale;
  auto market = std::make_unique<sim::Simulator>(std::move(options));
  market->start();
  return market;
}

}  // namespace

struct Program::State {
  sim::TlsIdentity identity;
  std::unique_ptr<sim::Simulator> market;
  std::shared_ptr<const net::TlsClientProfile> tls;
  std::optional<net::HttpScope> scope;
};

Program::Program() : state_(std::make_unique<State>()) {}

Program::~Program() {
  if (state_->market) state_->market->stop();
}

void Program::openBroker() {
  // A certificate authority made for this run, and the market's loopback certificate signed by it.
  state_->identity = sim::makeLoopbackIdentity();
  state_->market = openMarket(state_->identity);
}

void Program::installTlsProfile() {
  state_->tls = std::make_shared<const net::TlsClientProfile>(state_->identity.caPem);
}

void Program::registerHttpFacility() {
  state_->scope = net::HttpScope({{"127.0.0.1", state_->market->port()}});
}

std::string Program::identifier() const { return std::string(build::kIdentifier) + ".practice"; }
bool Program::practice() const { return true; }

host::HostConfiguration Program::configuration() {
  return host::HostConfiguration{{}, {}, {}, host::DocumentStore::builtIn()};
}

std::unique_ptr<ui::Screen> Program::makeScreen(boost::asio::io_context& io, platform::Clock& clock,
                                                const platform::AppDirs& dirs,
                                                std::function<void()> changed) {
  return makeTerminal(io, clock,
                      BrokerSetup{state_->tls, *state_->scope, state_->market->restBase()}, dirs,
                      identifier(), practice(), std::move(changed));
}

}  // namespace nalvor::app
