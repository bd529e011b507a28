#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/bridge.h"

namespace nalvor::platform {

// What the shell asks of the rest of the program. Called on the window's thread.
struct ShellDelegate {
  // A bridge call that passed the host's vetting; `reply` answers the page (ok, JSON text) and may
  // be called later, from any thread.
  std::function<void(host::BridgeCall call, std::function<void(bool ok, std::string json)> reply)>
      onCall;
};

struct ShellPaths {
  std::filesystem::path profileDir;  // the web view's persistent profile
  std::filesystem::path cacheDir;
};

struct ShellOptions {
  bool automation = false;  // let WebKitGTK's WebDriver drive the view
  bool practice = false;
};

// A native window filled by the platform's web view. One implementation per platform; nothing
// platform-specific leaks above this interface.
class WindowShell {
 public:
  virtual ~WindowShell() = default;
  // Creates the window and its web view; throws nalvor::Error when that fails.
  virtual void open() = 0;
  // Runs the window's event loop until the window has been closed.
  virtual void run() = 0;
  // Hands a new view model to the page. Callable from any thread.
  virtual void push(std::string viewModelJson) = 0;
  // Closes the window as its close button does. Callable from any thread.
  virtual void requestClose() = 0;
};

// Thrown by open() when the platform's web-view runtime is missing; the host shows an error
// dialog naming what to install, then stops.
struct WebViewMissing {
  std::string what;
};

}  // namespace nalvor::platform
