/*
 * Shows the app in one GTK window with a WebKitGTK view and joins its page to the host. open()
 * builds the web context, the window and the view in that order and starts the first load; run()
 * then blocks until the window is destroyed. The page's files come from serveRequest. Its calls
 * enter at onScriptMessage, are vetted, go to the delegate and are answered by a posted job, while
 * push() carries view models the other way. The callbacks hold the shell as a raw pointer and
 * share window_, webView_ and pageReady_, so the shell must outlive the loop and its jobs.
 */
#include "platform/gtk/gtk_shell.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <filesystem>

#include "host/bridge.h"
#include "host/document_store.h"
#include "platform/error.h"
#include "platform/log.h"

namespace nalvor::platform {
namespace {

// Installed in the page before any page script runs: the only door between the view and the host.
constexpr const char* kBridgeScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.nalvor;
  const listeners = [];
  let latest = null;
  const bridge = Object.freeze({
    call(op, args) {
      return handler.postMessage(JSON.stringify({ op, args: args === undefined ? null : args }))
        .then((text) => JSON.parse(text));
    },
    onViewModel(callback) {
      listeners.push(callback);
      if (latest !== null) callback(latest);
    },
  });
  const deliver = (model) => {
    latest = model;
    for (const callback of listeners) callback(model);
  };
  Object.defineProperty(window, 'nalvorBridge', { value: bridge });
  Object.defineProperty(window, '__nalvorDeliver', { value: deliver });
})();)JS";

// The documents need nothing but their own origin; the policy keeps the view off the network even
// if a document were ever tampered with. The bytes are served exactly as stored.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self'; connect-src 'none'; frame-src 'none'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// WebKit's own network stack goes through this proxy, on which nothing listens, so a speculative
// connection (for instance on a click at an outside link) never leaves the machine.
constexpr const char* kDeadProxy = "http://127.0.0.1:9";

// True when /dev/dri, where Linux puts its GPU device nodes, is absent. The error_code overload
// does not throw on a failed lookup but returns false, so an unreadable path also counts as having
// no GPU.
bool softwareRendering() {
  std::error_code ignored;
  return !std::filesystem::exists("/dev/dri", ignored);
}

class GtkShell final : public WindowShell {
 public:
  // Keeps a reference to config, not a copy: the configuration must live as long as the shell. No
  // GTK call is made before open().
  GtkShell(const host::HostConfiguration& config, ShellPaths paths, ShellOptions options,
           ShellDelegate delegate)
      : config_(config), paths_(std::move(paths)), options_(options), delegate_(std::move(delegate)) {}

  // The context is the one GObject the shell holds a reference to; the window and the view belong
  // to GTK. It is null if open() never got as far as creating it.
  ~GtkShell() override {
    if (context_) g_object_unref(context_);
  }

  void open() override {
    // Directory errors are dropped on purpose of the call form: none of these calls throws for a
    // file system error, and opening goes on with whatever exists.
    std::error_code ignored;
    std::filesystem::create_directories(paths_.profileDir, ignored);
    std::filesystem::create_directories(paths_.cacheDir, ignored);
    // Replaces the whole mode, giving 0700: other users of the machine can neither list nor enter
    // the profile. The cache directory keeps the mode it has.
    std::filesystem::permissions(paths_.profileDir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", paths_.profileDir.c_str(), "base-cache-directory",
        paths_.cacheDir.c_str(), nullptr);
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(kDeadProxy, nullptr);
    // Custom mode is what makes WebKit use the given proxy instead of the desktop's settings. It
    // is set before the context exists, so no request can go out under the defaults.
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           proxy);
    webkit_network_proxy_settings_free(proxy);
    // The data manager is a construct-only property of the context, so it has to be passed here
    // and cannot be set later. The context takes its own reference, hence the unref that follows.
    context_ = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // Secure lets pages of this scheme count as a secure context; CORS-enabled lets them make
    // cross-origin style fetches to it, which the Access-Control-Allow-Origin header in
    // serveRequest then answers. Both must be in place before the first load.
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_web_context_register_uri_scheme(context_, "app", &GtkShell::serveRequest, this, nullptr);

    // Must precede createWebView, which marks the view as controlled by automation: the context
    // has to allow that first.
    if (options_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started", G_CALLBACK(&GtkShell::automationStarted), this);
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), config_.window.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), config_.window.innerWidth,
                                config_.window.innerHeight);
    gtk_window_set_resizable(GTK_WINDOW(window_), config_.window.resizable);
    gtk_window_set_role(GTK_WINDOW(window_), config_.window.label.c_str());
    setIcon();
    // GTK destroys the view together with its window, so both pointers are cleared here. Jobs and
    // signals that arrive later test them for null and do nothing. Quitting the loop is what makes
    // run() return.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       self->window_ = nullptr;
                       self->webView_ = nullptr;
                       gtk_main_quit();
                     }),
                     this);

    webView_ = createWebView();
    // Thrown before the window is shown, so a failure leaves no empty window on the screen.
    if (!webView_) throw WebViewMissing{"the WebKitGTK web view could not be created"};
    // A new widget has a floating reference, which the container takes over; from here webView_ is
    // a borrowed pointer.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webView_));
    gtk_widget_show_all(window_);
    webkit_web_view_load_uri(webView_, (config_.grant.origin + "/").c_str());

    // GLib runs these callbacks from the main loop and not inside the signal handler, so
    // onTerminate may call GTK.
    g_unix_signal_add(SIGTERM, &GtkShell::onTerminate, this);
    g_unix_signal_add(SIGINT, &GtkShell::onTerminate, this);
  }

  void run() override { gtk_main(); }

  // Pastes the JSON into a script as a JavaScript expression: {"a":1} becomes
  // window.__nalvorDeliver({"a":1}); and so must be valid JSON. While the loop runs, a call from
  // another thread is queued to it; on the GUI thread the job runs before push() returns.
  void push(std::string viewModelJson) override {
    auto* job = new std::pair<GtkShell*, std::string>(this, "window.__nalvorDeliver(" +
                                                                  std::move(viewModelJson) + ");");
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
          auto* job = static_cast<std::pair<GtkShell*, std::string>*>(data);
          // Before the first commit there is no __nalvorDeliver to call, and after destruction no
          // view. A model pushed then is dropped, not kept for later, so the host has to push
          // again once the page is there.
          if (job->first->webView_ && job->first->pageReady_) {
            webkit_web_view_evaluate_javascript(job->first->webView_, job->second.c_str(), -1,
                                                nullptr, nullptr, nullptr, nullptr, nullptr);
          }
          return G_SOURCE_REMOVE;
        },
        job, +[](gpointer data) { delete static_cast<std::pair<GtkShell*, std::string>*>(data); });
  }

  // Goes through the main context, as push() does, so that GTK is touched on the loop's thread.
  // Closing asks the window as its close button would; its destruction then ends run().
  void requestClose() override {
    g_main_context_invoke(
        nullptr,
        +[](gpointer data) -> gboolean {
          auto* self = static_cast<GtkShell*>(data);
          if (self->window_) gtk_window_close(GTK_WINDOW(self->window_));
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // Prepares the script, message handler and settings first, since the context and content manager
  // can be given to a view only at construction. Returns null if no view results; otherwise the
  // caller must put it into a container.
  WebKitWebView* createWebView() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Top frame and document start together mean that the bridge is there before the page's own
    // scripts, and that subframes do not get it.
    WebKitUserScript* script = webkit_user_script_new(
        kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The name must agree in three places: here, in the detail of the signal below, and in
    // messageHandlers.nalvor in kBridgeScript. The variant with reply makes postMessage return the
    // promise that bridge.call() chains on.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "nalvor", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::nalvor",
                     G_CALLBACK(&GtkShell::onScriptMessage), this);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-javascript", TRUE, "enable-developer-extras", config_.window.developerTools,
        "enable-write-console-messages-to-stdout", FALSE, "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE, "javascript-can-open-windows-automatically",
        FALSE, "enable-back-forward-navigation-gestures", FALSE, nullptr);
    // Without a GPU device, WebKit is told not to try accelerated drawing at all.
    if (softwareRendering()) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
    // The view holds its own references to both, so these drop ours, whether or not a view was
    // made.
    g_object_unref(content);
    g_object_unref(settings);
    if (!view) return nullptr;
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::decidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::loadChanged), this);
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto* self = static_cast<GtkShell*>(data);
                       if (self->window_) gtk_window_close(GTK_WINDOW(self->window_));
                     }),
                     this);
    g_signal_connect(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                          WebKitHitTestResult*, gpointer) -> gboolean {
                       return TRUE;  // no browser menu (reload, inspect) in the terminal
                     }),
                     nullptr);
    return view;
  }

  // Expands and decodes each built-in icon and gives GTK the whole list, from which it picks a
  // size. An icon that fails is left out and the others still count; with none left the window
  // keeps its default icon.
  void setIcon() {
    GList* icons = nullptr;
    for (const auto& file : host::windowIcons()) {
      auto png = host::brotliExpand(file.data, file.size);
      if (!png) continue;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      GError* error = nullptr;
      // The image is complete only after a successful close, which also reports truncated data. If
      // the write fails, the close in the condition is skipped and the else branch does it.
      if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(),
                                  &error) &&
          gdk_pixbuf_loader_close(loader, &error)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
          // The loader owns the pixbuf it returns, so the list needs a reference of its own to
          // survive the unref of the loader.
          icons = g_list_append(icons, g_object_ref(pixbuf));
        }
      } else {
        logWarning(std::string("the window icon ") + std::string(file.path) +
                   " cannot be loaded: " + (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
        // A loader must be closed before its last reference goes; closing it a second time has no
        // effect.
        gdk_pixbuf_loader_close(loader, nullptr);
      }
      g_object_unref(loader);
    }
    if (icons) gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
    g_list_free_full(icons, g_object_unref);
  }

  // Answers a request for the app scheme with a stored document, or with an error for a foreign
  // origin or an unknown path. Each way out finishes the request, since WebKit would otherwise
  // keep waiting.
  static void serveRequest(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (host::originOf(uri) != self->config_.grant.origin) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto document = self->config_.documents.serve(webkit_uri_scheme_request_get_path(request));
    if (!document) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no document");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    // The stream is read after this function returns, so the bytes move to the heap. The GBytes
    // points into that string and deletes it with its last reference, which the stream holds once
    // ours is dropped.
    auto* bytes = new std::string(std::move(document->bytes));
    GBytes* wrapped = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(wrapped);
    g_bytes_unref(wrapped);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_content_type(response, document->contentType.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                self->config_.grant.origin.c_str());
    // Takes ownership of the headers, so they are not released here, unlike the response and the
    // stream.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Response decisions are not navigation decisions, so the cast below would be wrong for them.
    // FALSE leaves them to WebKit's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const bool ours = uri && host::originOf(uri) == self->config_.grant.origin;
    // A new window is refused even for the app's own origin, and a missing address counts as
    // foreign. TRUE tells WebKit that the decision has been made here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
      logWarning(std::string("navigation away from the app refused: ") + (uri ? uri : ""));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Committed means the new document is in place, so scripts can now reach it. The flag is never
    // lowered again.
    if (event == WEBKIT_LOAD_COMMITTED) self->pageReady_ = true;
  }

  // Vets a message from the page and passes the call to the delegate. Returning TRUE tells WebKit
  // that the reply is handled here, now or later.
  static gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* pageUri = webkit_web_view_get_uri(self->webView_);
    std::string text;
    // A value that is not a string leaves the text empty, and the vetting then decides on that.
    // The address comes from the view and not from the message, so the page cannot choose it.
    if (jsc_value_is_string(value)) {
      gchar* raw = jsc_value_to_string(value);
      text = raw ? raw : "";
      g_free(raw);
    }
    auto verdict = host::vetBridgeMessage(pageUri ? pageUri : "", text, self->config_.grant);
    if (!verdict.call) {
      logWarning("bridge call refused: " + verdict.refusal);
      webkit_script_message_reply_return_error_message(reply, verdict.refusal.c_str());
      return TRUE;
    }
    // The delegate may answer after this handler has returned, so the reply and the context are
    // kept alive. The job posted by answer releases both, so answer must be called exactly once.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    auto answer = [reply, context](bool ok, std::string json) {
      struct Job {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        bool ok;
        std::string json;
      };
      // Hands the answer to the main context, as the JavaScript objects belong to the loop's
      // thread while the delegate may finish on another.
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          +[](gpointer p) -> gboolean {
            auto* job = static_cast<Job*>(p);
            // On success the text travels as a string, which bridge.call() parses as JSON. On
            // failure the same field holds a plain message, and the page's promise is rejected
            // with it.
            if (job->ok) {
              JSCValue* result = jsc_value_new_string(job->context, job->json.c_str());
              webkit_script_message_reply_return_value(job->reply, result);
              g_object_unref(result);
            } else {
              webkit_script_message_reply_return_error_message(job->reply, job->json.c_str());
            }
            return G_SOURCE_REMOVE;
          },
          new Job{reply, context, ok, std::move(json)}, +[](gpointer p) {
            auto* job = static_cast<Job*>(p);
            webkit_script_message_reply_unref(job->reply);
            g_object_unref(job->context);
            delete job;
          });
    };
    self->delegate_.onCall(std::move(*verdict.call), std::move(answer));
    return TRUE;
  }

  static void automationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config_.identity.productName.c_str());
    webkit_application_info_set_version(info, 6, 3, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The automation session asks for a view to drive; it gets the existing one instead of a
    // second window.
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                       return static_cast<GtkShell*>(data)->webView_;
                     }),
                     self);
  }

  static gboolean onTerminate(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->window_) gtk_window_close(GTK_WINDOW(self->window_));
    // Keeps the source installed, so a repeated SIGTERM or SIGINT comes here too instead of
    // killing the process.
    return G_SOURCE_CONTINUE;
  }

  const host::HostConfiguration& config_;
  ShellPaths paths_;
  ShellOptions options_;
  ShellDelegate delegate_;
  WebKitWebContext* context_ = nullptr;
  // Both are borrowed from GTK and null outside the window's life; the destroy handler clears
  // them.
  GtkWidget* window_ = nullptr;
  WebKitWebView* webView_ = nullptr;
  bool pageReady_ = false;
};

}  // namespace

std::unique_ptr<WindowShell> createGtkShell(const host::HostConfiguration& config, ShellPaths paths,
                                            ShellOptions options, ShellDelegate delegate) {
  return std::make_unique<GtkShell>(config, std::move(paths), options, std::move(delegate));
}

void showErrorDialog(const std::string& text) {
  // The text goes in through "%s", so a percent sign in it is not read as a format. gtk_dialog_run
  // spins its own loop, so this works before run() and returns once the dialog is answered.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Error");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace nalvor::platform
