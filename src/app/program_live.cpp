#include "app/program.h"

#include "nalvor/build_config.h"

namespace nalvor::app {
namespace {

// Shown until the terminal screen is wired in: the connection panel with its fields echoed.
class InterimScreen final : public ui::Screen {
 public:
  Json viewModel() const override {
    Json model;
    model["practice"] = false;
    model["brand"] = "NALVOR SOFTWARE V6.3.0";
    model["balanceText"] = nullptr;
    model["statusText"] = status_;
    model["layout"] = "connect";
    model["connect"] = {{"appId", appId_}, {"token", ""}, {"accountType", "demo"}};
    return model;
  }
  void handleIntent(const Json& intent) override {
    if (intent.value("kind", "") == "edit" && intent.value("field", "") == "appId") {
      appId_ = intent.value("text", "");
    } else if (intent.value("kind", "") == "press") {
      status_ = "Enter App ID and PAT";
    }
    changed();
  }

 private:
  std::string appId_;
  std::string status_;
};

}  // namespace

struct Program::State {};

Program::Program() : state_(std::make_unique<State>()) {}
Program::~Program() = default;

void Program::installTlsProfile() {}
void Program::registerHttpFacility() {}
std::string Program::identifier() const { return build::kIdentifier; }
bool Program::practice() const { return false; }

host::HostConfiguration Program::configuration() {
  return host::HostConfiguration{{}, {}, {}, host::DocumentStore::builtIn()};
}

std::unique_ptr<ui::Screen> Program::makeScreen(boost::asio::io_context&, platform::Clock&,
                                                const platform::AppDirs&) {
  return std::make_unique<InterimScreen>();
}

}  // namespace nalvor::app
