// The web-view backend for Windows: a Win32 window filled by WebView2, whose loader is found at
// run time (webview2_runtime.cpp). Built against the SDK's WebView2.h; its handlers are COM
// objects of com_callback.h.
#include <windows.h>
// After windows.h, which they need.
#include <WebView2.h>
#include <commctrl.h>
#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/log.h"
#include "platform/web_view_backend.h"
#include "platform/win/com_callback.h"
#include "platform/win/main_window.h"
#include "platform/win/missing_runtime_dialog.h"
#include "platform/win/utf16.h"
#include "platform/win/webview2_runtime.h"

namespace nalvor::platform {
namespace {

using win::ComCallback;
using win::ComObject;
using win::ComPtr;
using win::wide;

// The web view's own network stack goes through this proxy, on which nothing listens, so a
// speculative connection (for instance on a click at an outside link) never leaves the machine.
constexpr const wchar_t* kDeadProxy = L"--proxy-server=http://127.0.0.1:9";
// Wakes the window's thread to run the tasks queued by post; it carries no data itself.
constexpr UINT kRunPosted = WM_APP + 1;

// A string WebView2 handed out, freed with CoTaskMemFree.
std::string taken(LPWSTR text) {
  std::string out = text ? win::narrow(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

// The getters below hand strings to a COM caller that frees them with CoTaskMemFree, so they must
// come from CoTaskMemAlloc. The extra element is the terminator, which the memcpy takes along from
// c_str.
LPWSTR copied(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// The path of a URI of the internal scheme, as the host's documents are named: "/index.html".
std::string pathOf(const std::string& uri) {
  auto start = uri.find("://");
  start = start == std::string::npos ? 0 : uri.find('/', start + 3);
  if (start == std::string::npos) return "/";
  return uri.substr(start, uri.find_first_of("?#", start) - start);
}

// The internal scheme, secure and with an authority ("app://main/..."), allowed for its own
// origin only.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  explicit SchemeRegistration(std::wstring scheme)
      : ComObject({&IID_ICoreWebView2CustomSchemeRegistration}), scheme_(std::move(scheme)) {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    *name = copied(scheme_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override {
    *secure = TRUE;
    return S_OK;
  }
  // This setter and the others in these two classes accept and ignore their value: the getters
  // answer with fixed values, or with the scheme given at construction.
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    *count = 0;
    *origins = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override {
    *has = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

 private:
  std::wstring scheme_;
};

// The environment's options: the dead proxy and the internal scheme.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  explicit EnvironmentOptions(const std::wstring& scheme)
      : ComObject({&IID_ICoreWebView2EnvironmentOptions, &IID_ICoreWebView2EnvironmentOptions4}),
        scheme_(new SchemeRegistration(scheme)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    *value = copied(kDeadProxy);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    *value = copied(L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    *value = copied(L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** out) override {
    // The caller owns both the array and a reference to each element. Hence the array, with room
    // for one pointer, comes from CoTaskMemAlloc, and AddRef is called for the caller's later
    // Release; without it that Release would use up the reference scheme_ holds.
    auto** list =
        static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
    if (!list) return E_OUTOFMEMORY;
    scheme_->AddRef();
    list[0] = scheme_.get();
    *out = list;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  ComPtr<SchemeRegistration> scheme_;
};

// Everything here hangs on one thread's message loop: open creates the window and pumps messages
// until the web view is attached, run then pumps until the window is destroyed, and the WebView2
// handlers and posted tasks are called from those loops. Call initialiseToolkit first, then open,
// then navigate and run. Page requests go through served to the host's handlers, page messages to
// onMessage, and key presses through keyPressed to onShortcut.
class WebView2Backend final : public WebViewBackend {
 public:
  ~WebView2Backend() override {
    // DestroyWindow sends WM_DESTROY before it returns, and procedure then still uses this object,
    // so it has to happen while the members are alive. window_ is already null if the user closed
    // the window.
    if (window_) DestroyWindow(window_);
  }

  bool initialiseToolkit() override {
    // WebView2 needs a single-threaded apartment on the thread that uses it. A thread already
    // initialised that way gives S_FALSE, which counts as success; one in another mode gives an
    // error and so false.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return SUCCEEDED(result);
  }

  std::string messageChannelScript() const override {
    // Yields the object on which a page calls postMessage, or a falsy value where window.chrome
    // does not exist.
    return "window.chrome && window.chrome.webview";
  }

  void open(const WebViewWindow& spec, WebViewHandlers handlers) override {
    // Stored before anything else, since the scheme for the options and the callbacks made in
    // attach are read from handlers_.
    handlers_ = std::move(handlers);
    shortcuts_ = spec.shortcuts;
    win::WebView2Runtime runtime;
    try {
      // Looked up before the window is made, so a missing runtime leaves no empty window behind
      // the dialog. The loader's module is not freed when runtime goes out of scope, so
      // createEnvironment stays callable.
      runtime = win::findWebView2Runtime(win::programFolder());
    } catch (const WebViewMissing&) {
      // The system's own dialog, with its link; the caller then only logs and ends.
      win::showMissingRuntimeDialog(nullptr);
      throw;
    }
    window_ =
        win::createMainWindow({wide(spec.title), spec.innerWidth, spec.innerHeight, spec.resizable},
                              &WebView2Backend::procedure, this);
    if (!window_)
      throw std::runtime_error("the window cannot be created: error " +
                               std::to_string(GetLastError()));

    using Create = decltype(&CreateCoreWebView2EnvironmentWithOptions);
    auto create = reinterpret_cast<Create>(reinterpret_cast<void*>(runtime.createEnvironment));
    ComPtr<EnvironmentOptions> options(new EnvironmentOptions(wide(handlers_.scheme)));
    HRESULT outcome = S_OK;
    bool done = false;
    // Creation takes two asynchronous steps: this handler receives the environment and asks for a
    // controller, and the inner one receives the controller and attaches it. Both report through
    // outcome and done, which they capture by reference from this call; spec is captured by copy.
    auto* created = new ComCallback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                    HRESULT, ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this, spec, &outcome, &done](HRESULT result, ICoreWebView2Environment* environment) {
          if (FAILED(result)) {
            outcome = result;
            done = true;
            return S_OK;
          }
          // Kept beyond this callback because served needs the environment to build each response.
          environment_.share(environment);
          auto* ready = new ComCallback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                        HRESULT, ICoreWebView2Controller*>(
              IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
              [this, spec, &outcome, &done](HRESULT result, ICoreWebView2Controller* controller) {
                // A failure inside attach ends up in outcome just like a failed creation, so open
                // throws for both.
                outcome = FAILED(result) ? result : attach(controller, spec);
                done = true;
                return S_OK;
              });
          const HRESULT asked = environment->CreateCoreWebView2Controller(window_, ready);
          ready->Release();
          // A request refused on the spot brings no completion call, so done is set here;
          // otherwise the loop below would go on waiting.
          if (FAILED(asked)) {
            outcome = asked;
            done = true;
          }
          return S_OK;
        });
    // The null browser folder selects the installed runtime rather than one shipped with the
    // program. The profile folder is where the web view keeps its user data.
    const HRESULT started =
        create(nullptr, spec.profileDir.wstring().c_str(), options.get(), created);
    // Drops the reference held since new; WebView2 holds its own for as long as it needs the
    // handler.
    created->Release();
    if (FAILED(started)) {
      outcome = started;
      done = true;
    }
    // The environment and its controller are made asynchronously, on this thread's messages.
    MSG message;
    // A plain wait on done would hang, because the completion handlers are delivered through this
    // thread's message queue.
    while (!done && GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (FAILED(outcome)) {
      throw std::runtime_error("the WebView2 web view cannot be created: error " +
                               std::to_string(outcome));
    }
    ShowWindow(window_, SW_SHOWDEFAULT);
  }

  void navigate(const std::string& uri) override {
    if (webView_) webView_->Navigate(wide(uri).c_str());
  }

  void evaluate(const std::string& script) override {
    // Between the start of an allowed navigation and the loading of its content, a script could
    // still land in the old document. Such scripts are dropped, not queued, so the caller must
    // send again whatever the new page needs.
    if (webView_ && committed_) webView_->ExecuteScript(wide(script).c_str(), nullptr);
  }

  void run() override {
    MSG message;
    // GetMessageW gives 0 for WM_QUIT, which WM_DESTROY posts, and -1 on an error; both end the
    // loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void close() override {
    // WM_CLOSE falls through to DefWindowProcW, which destroys the window; that leads to
    // WM_DESTROY and the end of run. As the message is only posted, the window still exists when
    // close returns.
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
  }

  // The task is queued before the message is posted, so the message always finds it. One message
  // may run several tasks: after two quick posts the first message can run both and the second
  // finds an empty queue. A task posted while there is no window waits until a later post sends a
  // message.
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    }
    if (window_) PostMessageW(window_, kRunPosted, 0, 0);
  }

  void showErrorDialog(const std::string& text) override {
    // config stores only the pointer, so this string must live until TaskDialogIndirect returns,
    // which is when the user closes the dialog.
    const std::wstring content = wide(text);
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = window_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = content.c_str();
    TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
  }

 private:
  // Runs once the controller exists and before the host can navigate, so the start script, the
  // scheme filter and the handlers are in place for the first page. Only a failure to get the web
  // view is returned; the results of the later calls are not examined.
  HRESULT attach(ICoreWebView2Controller* controller, const WebViewWindow& spec) {
    controller_.share(controller);
    HRESULT result = controller->get_CoreWebView2(webView_.out());
    if (FAILED(result)) return result;
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webView_->get_Settings(settings.out()))) {
      settings->put_AreDevToolsEnabled(spec.developerTools);
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
    }
    webView_->AddScriptToExecuteOnDocumentCreated(wide(handlers_.scriptAtDocumentStart).c_str(),
                                                  nullptr);
    const std::wstring filter = wide(handlers_.scheme) + L"://*";
    webView_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // Each registration overwrites the token, since no handler is ever removed by it.
    EventRegistrationToken token{};

    // The handlers below share one pattern: new gives a reference, the add call lets WebView2 take
    // its own, and Release gives up the first, so the web view decides how long they live.
    auto* serve = new ComCallback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                  ICoreWebView2WebResourceRequestedEventArgs*>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
          return served(args);
        });
    webView_->add_WebResourceRequested(serve, &token);
    serve->Release();

    auto* message = new ComCallback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                    ICoreWebView2WebMessageReceivedEventArgs*>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
          LPWSTR source = nullptr;
          LPWSTR text = nullptr;
          // The second call fails when the page posted something other than a string, and the
          // message is then ignored. Each string is freed once: by taken on success, by the else
          // branch otherwise.
          if (SUCCEEDED(args->get_Source(&source)) &&
              SUCCEEDED(args->TryGetWebMessageAsString(&text))) {
            handlers_.onMessage(taken(source), taken(text));
          } else {
            if (source) CoTaskMemFree(source);
            if (text) CoTaskMemFree(text);
          }
          return S_OK;
        });
    webView_->add_WebMessageReceived(message, &token);
    message->Release();

    auto* starting = new ComCallback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                     ICoreWebView2NavigationStartingEventArgs*>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
          LPWSTR uri = nullptr;
          if (FAILED(args->get_Uri(&uri))) return S_OK;
          const std::string target = taken(uri);
          // The second argument tells the host whether a new window was asked for: false here,
          // true in the NewWindowRequested handler.
          if (!handlers_.allowNavigation(target, false)) {
            args->put_Cancel(TRUE);
          } else {
            // Cleared only for an allowed navigation. A cancelled one leaves the present document
            // in place, and evaluate must go on working for it.
            committed_ = false;
          }
          return S_OK;
        });
    webView_->add_NavigationStarting(starting, &token);
    starting->Release();

    auto* loading = new ComCallback<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                                    ICoreWebView2ContentLoadingEventArgs*>(
        IID_ICoreWebView2ContentLoadingEventHandler,
        [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
          // From this event on the web view belongs to the new document, so evaluate may send
          // scripts again.
          committed_ = true;
          return S_OK;
        });
    webView_->add_ContentLoading(loading, &token);
    loading->Release();

    // No other window is ever opened: the host is asked, and the request is taken as handled.
    auto* another = new ComCallback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs*>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
          LPWSTR uri = nullptr;
          if (SUCCEEDED(args->get_Uri(&uri))) handlers_.allowNavigation(taken(uri), true);
          // Without this WebView2 would open a window of its own, whatever the host answered.
          args->put_Handled(TRUE);
          return S_OK;
        });
    webView_->add_NewWindowRequested(another, &token);
    another->Release();

    auto* keys =
        new ComCallback<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                        ICoreWebView2AcceleratorKeyPressedEventArgs*>(
            IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
            [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
              return keyPressed(args);
            });
    controller->add_AcceleratorKeyPressed(keys, &token);
    keys->Release();

    // The WM_SIZE messages sent before the controller existed did nothing, so the web view gets
    // its first bounds here.
    resize();
    return S_OK;
  }

  // Answers a request from memory. When the request cannot be read or the response cannot be
  // built, none is set, and S_OK is still returned.
  HRESULT served(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR raw = nullptr;
    if (FAILED(args->get_Request(request.out())) || FAILED(request->get_Uri(&raw))) return S_OK;
    const std::string uri = taken(raw);
    const SchemeResponse answer = handlers_.serve(uri, pathOf(uri));
    int status = 200;
    const wchar_t* reason = L"OK";
    if (answer.outcome == SchemeResponse::Outcome::notFound) {
      status = 404;
      reason = L"Not Found";
    } else if (answer.outcome == SchemeResponse::Outcome::forbidden) {
      status = 403;
      reason = L"Forbidden";
    }
    std::string headers;
    if (!answer.contentType.empty()) headers += "Content-Type: " + answer.contentType + "\r\n";
    for (const auto& [name, value] : answer.headers) headers += name + ": " + value + "\r\n";
    // A refusal sends its reason as the body. The reference points into answer, so nothing is
    // copied here.
    const std::string& body =
        answer.outcome == SchemeResponse::Outcome::served ? answer.bytes : answer.reason;
    // SHCreateMemStream copies the bytes, so the stream stays valid after answer is gone.
    ComPtr<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()),
                                             static_cast<UINT>(body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment_->CreateWebResourceResponse(stream.get(), status, reason,
                                                          wide(headers).c_str(), response.out()))) {
      args->put_Response(response.get());
    }
    return S_OK;
  }

  HRESULT keyPressed(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
    // Releases are ignored, so a shortcut fires on the press. Combinations with Alt arrive as
    // system key presses, hence the two kinds.
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN &&
        kind != COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN)
      return S_OK;
    // The high bit of the state marks a key as held, which makes the signed result negative.
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    // Modifiers must match exactly: a shortcut for Ctrl+R does not fire on Ctrl+Shift+R. The first
    // match wins, and a key with no match is left to the web view.
    for (const auto& shortcut : shortcuts_) {
      // Letters and digits have their upper-case character as their virtual-key code.
      if (static_cast<UINT>(shortcut.key) == key && shortcut.control == control &&
          shortcut.shift == shift && shortcut.alt == alt) {
        args->put_Handled(TRUE);
        handlers_.onShortcut(shortcut.name);
        break;
      }
    }
    return S_OK;
  }

  void resize() {
    // WM_SIZE also arrives before the controller is attached and may arrive after WM_DESTROY has
    // let it go.
    if (!controller_) return;
    RECT bounds{};
    GetClientRect(window_, &bounds);
    controller_->put_Bounds(bounds);
  }

  void runPosted() {
    std::deque<std::function<void()>> tasks;
    {
      // The queue is swapped out under the lock and run without it, so a task may itself call post
      // without deadlock. What it posts goes into the emptied queue and runs with a later message.
      std::lock_guard lock(mutex_);
      tasks.swap(posted_);
    }
    for (auto& task : tasks) task();
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    // The object's pointer arrives with this message and is kept in the window. Messages sent
    // earlier find self null, hence the checks below. The message then goes on to DefWindowProcW,
    // whose result lets creation continue.
    if (message == WM_NCCREATE) {
      SetWindowLongPtrW(
          window, GWLP_USERDATA,
          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
    }
    auto* self = reinterpret_cast<WebView2Backend*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
      case WM_SIZE:
        if (self) self->resize();
        return 0;
      case WM_DPICHANGED: {
        const auto* suggested = reinterpret_cast<const RECT*>(l);
        // Windows suggests a rectangle that fits the new scale. Taking it changes the size, and
        // the resulting WM_SIZE resizes the web view.
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
      }
      case kRunPosted:
        if (self) self->runPosted();
        return 0;
      case WM_DESTROY:
        if (self) {
          self->controller_.reset();
          // With window_ null, close, post and the destructor no longer touch the destroyed
          // window.
          self->window_ = nullptr;
        }
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(window, message, w, l);
    }
  }

  WebViewHandlers handlers_;
  std::vector<KeyShortcut> shortcuts_;
  HWND window_ = nullptr;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> webView_;
  // True while evaluate may run scripts; starts false, as no document has loaded yet.
  bool committed_ = false;
  // Guards posted_ alone; the other members have no lock.
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
};

}  // namespace

std::unique_ptr<WebViewBackend> createWebViewBackend() {
  return std::make_unique<WebView2Backend>();
}

}  // namespace nalvor::platform
