#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nalvor::platform {

// A key combination the window catches before the page sees it, whatever has the focus inside the
// window. The key is a letter or digit as printed on the key (upper case), so that each backend can
// map it to its toolkit's key codes; the host, not the backend, names what the shortcut does.
struct KeyShortcut {
  std::string name;
  char key = 0;
  bool control = false;
  bool shift = false;
  bool alt = false;
};

// The window as the host wants it; the backend draws it with its toolkit.
struct WebViewWindow {
  std::string title;
  std::string role;  // names the window to window managers and tests
  int innerWidth = 0;
  int innerHeight = 0;
  bool resizable = true;
  bool developerTools = false;
  std::vector<std::string> iconPngs;  // the window icon in its sizes
  std::filesystem::path profileDir;   // the web view's persistent profile, created already
  std::filesystem::path cacheDir;
  bool automation = false;      // let the engine's WebDriver drive the view
  std::string applicationName;  // what a WebDriver session is told it drives
  std::vector<KeyShortcut> shortcuts;
};

// The answer to one request of the internal scheme: a document, or a refusal with its reason.
struct SchemeResponse {
  enum class Outcome { served, notFound, forbidden };
  Outcome outcome = Outcome::served;
  std::string reason;  // for a refusal
  std::string bytes;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The host's side of the web view. Every callback runs on the window's thread.
struct WebViewHandlers {
  std::string scheme;  // the internal scheme the documents are served from, e.g. "app"
  std::function<SchemeResponse(std::string_view uri, std::string_view path)> serve;
  // Installed in every top-level document before its own scripts run.
  std::string scriptAtDocumentStart;
  // A message the page posted through the channel, with the address of the page that posted it.
  std::function<void(std::string_view pageUri, std::string_view message)> onMessage;
  // Whether the view may go to `uri`; `newWindow` when the page asks for another window.
  std::function<bool(std::string_view uri, bool newWindow)> allowNavigation;
  // One of the window's shortcuts was pressed, by its name; the page does not see the key.
  std::function<void(std::string_view name)> onShortcut;
};

// One web-view engine in a native window: only what differs between engines. One implementation is
// linked into the program, chosen by the build; the rest of the window lives in the host. Called
// on the window's thread, except post().
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;

  // Starts the toolkit; false when it cannot run (no display).
  virtual bool initialiseToolkit() = 0;
  // A script expression for the page's object whose postMessage(text) reaches onMessage.
  virtual std::string messageChannelScript() const = 0;
  // Creates and shows the window with its web view, empty; throws WebViewMissing when the engine
  // is not there.
  virtual void open(const WebViewWindow& window, WebViewHandlers handlers) = 0;
  virtual void navigate(const std::string& uri) = 0;
  // Evaluates a script in the page, once a page has been committed; dropped before that.
  virtual void evaluate(const std::string& script) = 0;
  // Runs the window's event loop until the window has been closed.
  virtual void run() = 0;
  // Closes the window as its close button does.
  virtual void close() = 0;
  // Runs `task` on the window's thread. Callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // A modal error dialog titled "Error" with one OK button.
  virtual void showErrorDialog(const std::string& text) = 0;
};

// Thrown by open() when the engine's runtime is missing: `what` for the log, `remedy` tells the
// user what to install (empty when the backend has shown the system's own dialog for it).
struct WebViewMissing {
  std::string what;
  std::string remedy;
};

// The backend of the platform this program is built for.
std::unique_ptr<WebViewBackend> createWebViewBackend();

}  // namespace nalvor::platform
