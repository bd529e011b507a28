// The web-view backend for GTK + WebKitGTK.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <dlfcn.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <optional>
#include <utility>

#include "nalvor/build_config.h"
#include "platform/log.h"
#include "platform/web_view_backend.h"

namespace nalvor::platform {
namespace {

// The name under which the page reaches the host: window.webkit.messageHandlers.<name>.
constexpr const char* kMessageHandler = "nalvor";

// WebKit's own network stack goes through this proxy, on which nothing listens, so a speculative
// connection (for instance on a click at an outside link) never leaves the machine.
constexpr const char* kDeadProxy = "http://127.0.0.1:9";

// Whether `event` presses `shortcut`. The key counts by its keyval or by the key that carries the
// shortcut's letter in any of the keyboard's layouts, so that the shortcut also works while a
// layout without Latin letters is active; Caps Lock and Num Lock do not matter.
bool presses(const GdkEventKey* event, const KeyShortcut& shortcut) {
  const auto modifiers = static_cast<GdkModifierType>((shortcut.control ? GDK_CONTROL_MASK : 0) |
                                                      (shortcut.shift ? GDK_SHIFT_MASK : 0) |
                                                      (shortcut.alt ? GDK_MOD1_MASK : 0));
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != modifiers) return false;
  const guint wanted = gdk_unicode_to_keyval(
      static_cast<guint32>(std::tolower(static_cast<unsigned char>(shortcut.key))));
  if (gdk_keyval_to_lower(event->keyval) == wanted) return true;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  bool found = false;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                        wanted, &keys, &count)) {
    for (gint i = 0; i < count && !found; ++i) found = keys[i].keycode == event->hardware_keycode;
    g_free(keys);
  }
  return found;
}

// Looks for the directory of GPU device nodes. A failed lookup yields false from exists() instead
// of an exception, and so ends in software rendering as well.
bool softwareRendering() {
  std::error_code ignored;
  return !std::filesystem::exists("/dev/dri", ignored);
}

// Keeps EGL out of this process: the EGL dispatcher (libglvnd, loaded with WebKit) reads where its
// drivers are on its first call and keeps that list, so it is made to find none here, and the
// setting is taken away again before WebKit starts its processes. Without a GPU the window draws
// the web process's pixels from plain memory and nothing in this process draws with GL, but WebKit
// opens an EGL display here all the same, which maps Mesa's software driver and LLVM (about 20 MiB
// of this process's memory and part of its start). The web process keeps its EGL. A driver
// location the user set is left as it is.
void keepEglOut() {
  if (g_getenv("__EGL_VENDOR_LIBRARY_DIRS") || g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES")) return;
  // Only the dispatcher WebKit is linked with: never loaded for this.
  void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!egl) return;
  using QueryString = const char* (*)(void*, int);
  constexpr int kEglExtensions = 0x3055;  // EGL_EXTENSIONS, asked of no display
  if (auto query = reinterpret_cast<QueryString>(dlsym(egl, "eglQueryString"))) {
    g_setenv("__EGL_VENDOR_LIBRARY_DIRS", "/nonexistent", TRUE);
    query(nullptr, kEglExtensions);
    g_unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
  }
  dlclose(egl);
}

class GtkWebView final : public WebViewBackend {
 public:
  ~GtkWebView() override {
    if (pendingWindow_ && webView_) g_object_unref(webView_);
    if (context_) g_object_unref(context_);
  }

  bool initialiseToolkit() override {
    // Without a GPU device the DMA-BUF renderer's buffers are plain memory all the same, but
    // choosing it makes the host open an EGL display first (Mesa's software GL, LLVM and a thread
    // per core) before WebKit starts its first process. The older path draws the same pixels. A
    // value the user set is left as it is.
    // For the same reason GDK's GL is switched off in this process: on an X display GDK otherwise
    // loads the GLX driver (Mesa's swrast and LLVM) while it opens the display, only to choose a
    // visual for GL drawing, which the window never does. GDK reads the setting once, here; it is
    // taken away again so that WebKit's processes start as they would without it.
    const bool software = softwareRendering();
    if (software) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    if (software) keepEglOut();
    // The view's script is small and its hot paths are short: JavaScriptCore's optimising
    // compilers up to DFG serve it as well, and without the last tier (FTL, B3) the web process
    // keeps about 10 MiB less of compiler memory and code. Inherited by WebKit's processes; a
    // value the user set is left as it is.
    g_setenv("JSC_useFTLJIT", "0", FALSE);
    const bool hostOnlyGl = software && !g_getenv("GDK_GL");
    if (hostOnlyGl) g_setenv("GDK_GL", "disable", TRUE);
    const bool started = gtk_init_check(nullptr, nullptr);
    if (hostOnlyGl) g_unsetenv("GDK_GL");
    return started;
  }

  // Gives a JavaScript expression without a semicolon, to be embedded in a larger script. The
  // chained && makes it yield a falsy value instead of throwing where the page has no such
  // channel.
  std::string messageChannelScript() const override {
    return std::string(
               "window.webkit && window.webkit.messageHandlers && "
               "window.webkit.messageHandlers.") +
           kMessageHandler;
  }

  void open(const WebViewWindow& window, WebViewHandlers handlers) override {
    handlers_ = std::move(handlers);
    WebKitWebsiteDataManager* data =
        webkit_website_data_manager_new("base-data-directory", window.profileDir.c_str(),
                                        "base-cache-directory", window.cacheDir.c_str(), nullptr);
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kDeadProxy, nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           proxy);
    webkit_network_proxy_settings_free(proxy);
    context_ = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);

    const char* scheme = handlers_.scheme.c_str();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    webkit_web_context_register_uri_scheme(context_, scheme, &GtkWebView::serveRequest, this,
                                           nullptr);

    if (window.automation) {
      applicationName_ = window.applicationName;
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkWebView::automationStarted),
                       this);
    }

    webView_ = createWebView(window);
    if (!webView_) {
      throw WebViewMissing{
          "the WebKitGTK web view could not be created",
          "Could not find the WebKitGTK web view.\n\nMake sure it is installed: the "
          "package is libwebkit2gtk-4.1-0 (sudo apt install libwebkit2gtk-4.1-0)."};
    }
    // Held until the window takes it: the window is built after the first load has started.
    g_object_ref_sink(webView_);
    pendingWindow_ = window;
    g_unix_signal_add(SIGTERM, &GtkWebView::onTerminate, this);
    g_unix_signal_add(SIGINT, &GtkWebView::onTerminate, this);
  }

  // The first load starts before the window is built and shown: WebKit starts its network and web
  // processes at once, and they load while GTK makes the window.
  void navigate(const std::string& uri) override {
    if (!webView_) return;
    webkit_web_view_load_uri(webView_, uri.c_str());
    if (pendingWindow_) buildWindow(*std::exchange(pendingWindow_, std::nullopt));
  }

  // A script is dropped, not queued, until the first document is committed and after the window is
  // destroyed. The length is passed explicitly, and with no callback the script's result and
  // errors go unreported.
  void evaluate(const std::string& script) override {
    if (webView_ && pageReady_) {
      webkit_web_view_evaluate_javascript(webView_, script.data(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  void run() override { gtk_main(); }

  // Asks the window to close, as its close button does; the destroy handler then ends the loop.
  // Harmless to repeat once the window is gone.
  void close() override {
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }

  // Runs the task on the thread of the main loop. Called there, it runs the task before returning;
  // called from another thread while the loop runs, it queues it. The task lives on the heap and
  // is deleted by the notify function after its single run.
  void post(std::function<void()> task) override {
    using Task = std::function<void()>;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          (*static_cast<Task*>(data))();
          return G_SOURCE_REMOVE;
        },
        new Task(std::move(task)), +[](gpointer data) { delete static_cast<Task*>(data); });
  }

  void showErrorDialog(const std::string& text) override {
    // Passing the text through "%s" keeps percent signs in it literal. The dialog runs a nested
    // loop, so it does not need run().
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Error");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  }

 private:
  void buildWindow(const WebViewWindow& window) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), window.innerWidth, window.innerHeight);
    gtk_window_set_resizable(GTK_WINDOW(window_), window.resizable);
    gtk_window_set_role(GTK_WINDOW(window_), window.role.c_str());
    setIcons(window.iconPngs);
    shortcuts_ = window.shortcuts;
    // On the window, ahead of its own handling: the key never reaches the focused element of the
    // page, whatever it is.
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkWebView::keyPressed), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<GtkWebView*>(data);
                       self->window_ = nullptr;
                       self->webView_ = nullptr;
                       gtk_main_quit();
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webView_));
    g_object_unref(webView_);  // the window holds it now
    gtk_widget_show_all(window_);
  }

  // Assembles the content manager and settings before the view, which accepts its context and
  // content manager only at construction. The result is null on failure and otherwise still
  // floating until open() puts it into the window.
  WebKitWebView* createWebView(const WebViewWindow& window) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected in the top frame only and ahead of the page's own scripts, so these can rely on it
    // from their first line.
    WebKitUserScript* script = webkit_user_script_new(
        handlers_.scriptAtDocumentStart.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so no message can come before the connection.
    g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                     G_CALLBACK(&GtkWebView::onScriptMessage), this);
    // This variant has no reply: postMessage only delivers, and anything sent back has to go
    // through evaluate().
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-javascript", TRUE, "enable-developer-extras", window.developerTools,
        "enable-write-console-messages-to-stdout", FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, "javascript-can-open-windows-automatically",
        FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
    // With no GPU device present, accelerated compositing is ruled out from the start.
    if (softwareRendering()) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", window.automation ? TRUE : FALSE, nullptr));
    // The view keeps its own references to both objects; these release ours on the failure path
    // too.
    g_object_unref(content);
    g_object_unref(settings);
    if (!view) return nullptr;
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWebView::decidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkWebView::loadChanged), this);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       static_cast<GtkWebView*>(data)->close();
                     }),
                     this);
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                    WebKitHitTestResult*, gpointer) -> gboolean {
                       return TRUE;  // no browser menu (reload, inspect) in the terminal
                     }),
                     nullptr);
    return view;
  }

  // Decodes each PNG and offers GTK all that succeeded. A broken one is logged and skipped, and if
  // none is left the default icon stays.
  void setIcons(const std::vector<std::string>& pngs) {
    GList* icons = nullptr;
    for (const auto& png : pngs) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      GError* error = nullptr;
      // Closing ends the data and reports a truncated image, so a pixbuf is taken only when both
      // calls succeed.
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(),
                                  &error) &&
          gdk_pixbuf_loader_close(loader, &error)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
          // The loader owns the pixbuf; the extra reference keeps it alive in the list after the
          // loader is released.
          icons = g_list_append(icons, g_object_ref(pixbuf));
        }
      } else {
        logWarning(std::string("a window icon cannot be loaded: ") +
                   (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
        // Needed when the write failed and the condition never reached its close: a loader must
        // not be released while open. On one already closed it has no effect.
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
    }
    if (icons) gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);
  }

  // Asks the serve handler for the answer and turns it into a WebKit response or error. Every path
  // finishes the request, or the page would wait for it without end.
  static void serveRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    SchemeResponse answer = self->handlers_.serve(webkit_uri_scheme_request_get_uri(request),
                                                  webkit_uri_scheme_request_get_path(request));
    // Forbidden maps to permission denied; any other outcome that is not served becomes not found.
    if (answer.outcome != SchemeResponse::Outcome::served) {
      const int code = answer.outcome == SchemeResponse::Outcome::forbidden
                           ? G_IO_ERROR_PERMISSION_DENIED
                           : G_IO_ERROR_NOT_FOUND;
      GError* error = g_error_new_literal(G_IO_ERROR, code, answer.reason.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // WebKit reads the stream after this returns, so the bytes need a heap owner. The string is
    // deleted with the last reference to the GBytes, held by the stream after the unref below.
    auto* bytes = new std::string(std::move(answer.bytes));
    GBytes* wrapped = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), +[](gpointer p) { delete static_cast<std::string*>(p); },
        bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(wrapped);
    g_bytes_unref(wrapped);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The response takes the headers over, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // A response decision is of another type than the cast below expects; FALSE leaves it to
    // WebKit.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing address is passed as an empty string, and the flag lets the handler tell a request
    // for a new window from a move in this one. TRUE is returned either way, as the decision has
    // been made.
    if (self->handlers_.allowNavigation(uri ? uri : "",
                                        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    // From the commit on, evaluate() has a document to run in. The flag stays set through later
    // loads.
    if (event == WEBKIT_LOAD_COMMITTED) self->pageReady_ = true;
  }

  // Forwards a message with the address of the page shown, read from the view so that the message
  // itself cannot claim another. A value that is not a string arrives as empty text, for onMessage
  // to judge.
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    const char* pageUri = self->webView_ ? webkit_web_view_get_uri(self->webView_) : nullptr;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    std::string text;
    if (jsc_value_is_string(value)) {
      gchar* raw = jsc_value_to_string(value);
      text = raw ? raw : "";
      g_free(raw);
    }
    self->handlers_.onMessage(pageUri ? pageUri : "", text);
  }

  static void automationStarted(WebKitWebContext*, WebKitAutomationSession* session,
                                gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->applicationName_.c_str());
    webkit_application_info_set_version(info, build::kVersionMajor, build::kVersionMinor,
                                        build::kVersionPatch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       // The session is given the view that already exists, or null once the
                       // window has been destroyed.
                       return static_cast<GtkWebView*>(data)->webView_;
                     }),
                     self);
  }

  static gboolean keyPressed(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkWebView*>(data);
    for (const auto& shortcut : self->shortcuts_) {
      if (!presses(event, shortcut)) continue;
      if (self->handlers_.onShortcut) self->handlers_.onShortcut(shortcut.name);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean onTerminate(gpointer data) {
    static_cast<GtkWebView*>(data)->close();
    // The source stays installed, so a second signal is also caught here and does not end the
    // process abruptly.
    return G_SOURCE_CONTINUE;
  }

  WebViewHandlers handlers_;
  std::vector<KeyShortcut> shortcuts_;
  std::string applicationName_;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* webView_ = nullptr;
  std::optional<WebViewWindow> pendingWindow_;  // the window to build at the first navigate()
  bool pageReady_ = false;
};

}  // namespace

std::unique_ptr<WebViewBackend> createWebViewBackend() { return std::make_unique<GtkWebView>(); }

}  // namespace nalvor::platform
