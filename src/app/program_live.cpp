/*
 * Builds the terminal screen for the broker named in the build configuration. The setup calls fill
 * a shared state with a TLS profile and an HTTP scope, and makeScreen copies both into the broker
 * setup. The scope must be registered before makeScreen, which dereferences it unchecked, and the
 * TLS profile must be installed by then to be passed on.
 */
#include "app/program.h"

#include "app/terminal.h"
#include "nalvor/build_config.h"

namespace nalvor::app {

struct Program::State {
  std::shared_ptr<const net::TlsClientProfile> tls;
  std::optional<net::HttpScope> scope;
};

Program::Program() : state_(std::make_unique<State>()) {}
Program::~Program() = default;

void Program::openBroker() {}

void Program::installTlsProfile() { state_->tls = std::make_shared<const net::TlsClientProfile>(); }

void Program::registerHttpFacility() { state_->scope = net::HttpScope::broker(); }

std::string Program::identifier() const { return build::kIdentifier; }
bool Program::practice() const { return false; }

host::HostConfiguration Program::configuration() {
  return host::HostConfiguration{{}, {}, {}, host::DocumentStore::builtIn()};
}

std::unique_ptr<ui::Screen> Program::makeScreen(boost::asio::io_context& io, platform::Clock& clock,
                                                const platform::AppDirs& dirs,
                                                std::function<void()> changed) {
  std::string restBase = std::string("https://") + build::kBrokerHost;
  // The default HTTPS port stays out of the address: port 8443 adds ":8443", port 443 adds
  // nothing.
  if (build::kBrokerPort != 443) restBase += ":" + std::to_string(build::kBrokerPort);
  return makeTerminal(io, clock, BrokerSetup{state_->tls, *state_->scope, restBase}, dirs,
                      identifier(), practice(), std::move(changed));
}

}  // namespace nalvor::app
