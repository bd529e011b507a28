/*
 * Assembles one terminal: the network clients, the settings and secret stores, the desktop alerts
 * and the screen that works through them. makeTerminal builds a Terminal, whose members come up
 * first and are then lent to the screen; from there the view model, the page opening and the
 * intents pass straight through to that screen. A journal or tick store that fails to open is
 * absorbed here, while an exception from another member's constructor leaves makeTerminal and no
 * terminal exists.
 */
#include "app/terminal.h"

#include "broker/broker_client.h"
#include "journal/journal.h"
#include "journal/tick_store.h"
#include "nalvor/build_config.h"
#include "platform/desktop/desktop_alerts.h"
#include "platform/log.h"
#include "platform/net/beast_websocket.h"
#include "platform/net/curl_http_client.h"
#include "platform/secret_service.h"
#include "platform/settings_file.h"
#include "ui/terminal_screen.h"

namespace nalvor::app {
namespace {

// Shared by the HTTPS client and the socket factory, so both are set up with the same origin.
constexpr const char* kOrigin = "app://main";

// A journal that cannot be opened leaves the terminal trading without one; the desk says why.
trading::JournalLink openJournal(const std::filesystem::path& file) {
  try {
    return {std::make_shared<journal::Journal>(file), ""};
  } catch (const std::exception& e) {
    return {nullptr, e.what()};
  }
}

// A tick store that cannot be opened leaves the terminal trading without recording ticks for this
// run; the file is not tried again until the next start.
std::shared_ptr<journal::TickStore> openTickStore(const std::filesystem::path& file) {
  try {
    return std::make_shared<journal::TickStore>(file);
  } catch (const std::exception& e) {
    platform::logWarning(std::string("ticks will not be recorded in this run: ") + e.what());
    return nullptr;
  }
}

// The alerts come from this build under the name, entry and icon its desktop entry gives it.
platform::AlertIdentity alertIdentity(const std::string& identifier, bool practice) {
  // In the practice build the identifier ends in ".practice" while the last field stays the plain
  // kIdentifier, so both builds name the same icon.
  return {std::string(build::kProductName) + (practice ? " Practice" : ""), identifier,
          build::kIdentifier};
}

class Terminal final : public ui::Screen {
 public:
  Terminal(boost::asio::io_context& io, platform::Clock& clock, const BrokerSetup& broker,
           const platform::AppDirs& dirs, const std::string& identifier, bool practice,
           std::function<void()> changed)
      : http_(io, broker.tls, broker.scope, dirs.data / "cookies.txt", kOrigin),
        sockets_(io, broker.tls, kOrigin),
        settings_(dirs.config / "settings.json"),
        secrets_(platform::openSecretStore(identifier, io.get_executor())),
        alerts_(alertIdentity(identifier, practice)),
        screen_(ui::ScreenServices{
            io.get_executor(), clock,
            [this, &clock, restBase = broker.restBase](std::string token, std::string appId) {
              // Runs when the screen asks for a client, not during construction. The base address
              // is captured by copy because `broker` is only a reference to the caller's setup;
              // the clock, http_ and sockets_ are borrowed and must outlive the client. No jitter
              // is given, so create supplies a random one.
              return broker::BrokerClient::create({clock, http_, sockets_, restBase},
                                                  std::move(token), std::move(appId));
            },
            settings_, *secrets_, std::move(changed), practice,
            openJournal(dirs.data / journal::Journal::kFileName), dirs.documents, &alerts_,
            openTickStore(dirs.data / journal::TickStore::kFileName)}) {}

  Json viewModel() override { return screen_.viewModel(); }
  void pageOpened() override { screen_.pageOpened(); }
  void handleIntent(const Json& intent) override { screen_.handleIntent(intent); }

 private:
  net::CurlHttpClient http_;
  net::BeastWebSocketFactory sockets_;
  platform::FileSettingsStore settings_;
  std::unique_ptr<platform::SecretStore> secrets_;
  platform::DesktopAlerts alerts_;
  // Must stay the last member: members are built in declaration order and destroyed in reverse, so
  // the screen finds the services above ready and is gone before they are.
  ui::TerminalScreen screen_;
};

}  // namespace

std::unique_ptr<ui::Screen> makeTerminal(boost::asio::io_context& io, platform::Clock& clock,
                                         const BrokerSetup& broker, const platform::AppDirs& dirs,
                                         const std::string& identifier, bool practice,
                                         std::function<void()> changed) {
  return std::make_unique<Terminal>(io, clock, broker, dirs, identifier, practice,
                                    std::move(changed));
}

}  // namespace nalvor::app
