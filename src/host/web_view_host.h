#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "host/bridge.h"
#include "host/config.h"
#include "platform/web_view_backend.h"
#include "platform/window_shell.h"

namespace nalvor::host {

// A bridge call that passed the host's vetting; `reply` answers the page (ok, JSON text) and may be
// called later, from any thread.
using BridgeCallHandler =
    std::function<void(BridgeCall call, std::function<void(bool ok, std::string json)> reply)>;

struct WebViewPaths {
  std::filesystem::path profileDir;  // the web view's persistent profile
  std::filesystem::path cacheDir;
};

// The window of the app, the same on every platform: it serves the documents from the app's
// origin, installs the bridge, vets what the page sends, keeps the view on its origin and hands
// answers and view models to the page. The backend does only what its engine does differently.
class WebViewHost final : public platform::WindowShell {
 public:
  WebViewHost(const HostConfiguration& config, std::span<const EmbeddedFile> icons,
              std::unique_ptr<platform::WebViewBackend> backend, WebViewPaths paths,
              bool automation, BridgeCallHandler onCall);

  void open() override;
  void run() override;
  void push(std::string viewModelJson) override;
  void requestClose() override;

  void showErrorDialog(const std::string& text);

 private:
  platform::WebViewWindow window() const;
  void receive(std::string_view pageUri, std::string_view message);
  void shortcut(std::string_view name);
  // Evaluates `script` on the window's thread.
  void evaluateLater(std::string script);

  const HostConfiguration& config_;
  std::span<const EmbeddedFile> icons_;
  std::unique_ptr<platform::WebViewBackend> backend_;
  WebViewPaths paths_;
  bool automation_;
  BridgeCallHandler onCall_;
};

}  // namespace nalvor::host
