#include "host/web_view_host.h"

#include "host/app_origin.h"
#include "host/bridge_script.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/system.h"

namespace nalvor::host {
namespace {

// Switches automatic trading off from anywhere in the window, also while the page's focus is in a
// field that would take the keys. The page names the same key in the AUTO-TRADE switch's tooltip.
const platform::KeyShortcut kEmergencyStop{
    .name = "emergencyStop", .key = 'S', .control = true, .shift = true};

}  // namespace

WebViewHost::WebViewHost(const HostConfiguration& config, std::span<const EmbeddedFile> icons,
                         std::unique_ptr<platform::WebViewBackend> backend, WebViewPaths paths,
                         bool automation, BridgeCallHandler onCall)
    : config_(config),
      icons_(icons),
      backend_(std::move(backend)),
      paths_(std::move(paths)),
      automation_(automation),
      onCall_(std::move(onCall)) {}

void WebViewHost::open() {
  std::error_code ignored;
  std::filesystem::create_directories(paths_.profileDir, ignored);
  std::filesystem::create_directories(paths_.cacheDir, ignored);
  try {
    platform::makePrivateFolder(paths_.profileDir);
  } catch (const Error& e) {
    platform::logWarning(e.what());
  }

  platform::WebViewHandlers handlers;
  handlers.scheme = schemeOf(config_.grant);
  handlers.serve = [this](std::string_view uri, std::string_view path) {
    return serveAppRequest(config_.documents, config_.grant, uri, path);
  };
  handlers.scriptAtDocumentStart = bridgeScript(backend_->messageChannelScript());
  handlers.onMessage = [this](std::string_view pageUri, std::string_view message) {
    receive(pageUri, message);
  };
  handlers.allowNavigation = [this](std::string_view uri, bool newWindow) {
    if (navigationAllowed(uri, newWindow, config_.grant)) return true;
    platform::logWarning("navigation away from the app refused: " + std::string(uri));
    return false;
  };
  handlers.onShortcut = [this](std::string_view name) { shortcut(name); };
  backend_->open(window(), std::move(handlers));
  backend_->navigate(config_.grant.origin + "/");
}

void WebViewHost::run() { backend_->run(); }

void WebViewHost::push(std::string viewModelJson) { evaluateLater(deliveryScript(viewModelJson)); }

void WebViewHost::requestClose() {
  backend_->post([this] { backend_->close(); });
}

void WebViewHost::showErrorDialog(const std::string& text) { backend_->showErrorDialog(text); }

platform::WebViewWindow WebViewHost::window() const {
  const MainWindowSettings& settings = config_.window;
  platform::WebViewWindow window{settings.title,
                                 settings.label,
                                 settings.innerWidth,
                                 settings.innerHeight,
                                 settings.resizable,
                                 settings.developerTools,
                                 {},
                                 paths_.profileDir,
                                 paths_.cacheDir,
                                 automation_,
                                 config_.identity.productName,
                                 {kEmergencyStop}};
  for (const auto& icon : icons_) {
    if (auto png = brotliExpand(icon.data, icon.size)) window.iconPngs.push_back(std::move(*png));
  }
  return window;
}

void WebViewHost::receive(std::string_view pageUri, std::string_view message) {
  auto envelope = splitPageMessage(message);
  if (!envelope) {
    platform::logWarning("bridge call refused: the message names no call to answer");
    return;
  }
  auto verdict = vetBridgeMessage(pageUri, envelope->call, config_.grant);
  if (!verdict.call) {
    platform::logWarning("bridge call refused: " + verdict.refusal);
    backend_->evaluate(answerScript(envelope->callId, false, verdict.refusal));
    return;
  }
  onCall_(std::move(*verdict.call), [this, id = envelope->callId](bool ok, std::string json) {
    evaluateLater(answerScript(id, ok, json));
  });
}

// A shortcut reaches the core as the intent it stands for, by the road the page's intents take: the
// core stays the one place that changes trading.
void WebViewHost::shortcut(std::string_view name) {
  if (name != kEmergencyStop.name) return;
  onCall_(BridgeCall{"intent", Json{{"kind", "press"}, {"button", "emergencyStop"}}},
          [](bool ok, std::string answer) {
            if (!ok) platform::logError("the emergency stop could not be carried out: " + answer);
          });
}

void WebViewHost::evaluateLater(std::string script) {
  backend_->post([this, script = std::move(script)] { backend_->evaluate(script); });
}

}  // namespace nalvor::host
