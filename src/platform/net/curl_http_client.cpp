/*
 * Drives libcurl's multi interface from an Asio event loop and hands results back through that
 * loop. A request is checked, given an easy handle and added to the multi handle; libcurl then
 * reports through callbacks which sockets and timeout it waits for, and readiness or expiry leads
 * back into `act`, which collects finished hops. A finished hop either ends in the caller's
 * callback or goes round again as a redirect on a fresh handle. Cookies and TLS sessions live in a
 * share used by the request handles and the jar handle. The engine takes no locks, so its calls
 * must stay on the loop's thread.
 */
#include "platform/net/curl_http_client.h"

#include <curl/curl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "nalvor/build_config.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/socket_watch.h"
#include "platform/net/system_proxy.h"
#include "platform/net/url.h"
#include "platform/system.h"

namespace nalvor::net {
namespace asio = boost::asio;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::HttpResult;

namespace {

// Counted per request: the tenth redirect is still followed, the eleventh fails, so one request
// makes at most eleven hops.
constexpr int kMaxRedirects = 10;
// 16 << 20 is 16,777,216 bytes. The limit applies to each hop's body, and a body of exactly this
// size still passes.
constexpr std::size_t kMaxBodyBytes = 16u << 20;
constexpr std::uint16_t kHttpsPort = 443;

// The result is static as well as the flag, so a failed initialisation is not retried and every
// later client throws too.
void initCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) throw Error("the HTTP client cannot start: libcurl failed to initialise");
}

// Folds ASCII letters only, whatever the locale: 'A' (65) + 32 gives 'a' (97). Header names need
// no more.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

using Headers = std::vector<std::pair<std::string, std::string>>;

bool hasHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return true;
  }
  return false;
}

void dropHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers,
                [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

// A header line is written as given; a line break in it would smuggle in a header of its own.
bool safeHeaderText(std::string_view text) {
  // The length 3 is given explicitly because a plain literal would end at its NUL, and NUL would
  // then be missing from the refused set.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The method can reach the request line verbatim through CURLOPT_CUSTOMREQUEST, so only capital
// letters pass: "get" and "M-SEARCH" are both refused.
bool validMethod(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// Other 3xx answers, such as 304, go to the caller as ordinary responses.
bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl calls this for each TLS context it sets up. An exception must not unwind through its C
// frames, so a failure is logged and becomes an error code that ends the connection attempt.
CURLcode applyProfile(CURL*, void* sslContext, void* profile) {
  try {
    static_cast<const TlsClientProfile*>(profile)->applyTo(static_cast<SSL_CTX*>(sslContext));
    return CURLE_OK;
  } catch (const std::exception& e) {
    platform::logError(e.what());
    return CURLE_SSL_CONNECT_ERROR;
  }
}

// Posting, even for an immediate refusal, means `done` never runs inside `request` or underneath a
// libcurl call. A handler may therefore start another request or destroy the client.
void deliver(asio::io_context& io, platform::HttpClient::Callback done, HttpResult result) {
  asio::post(io, [done = std::move(done), result = std::move(result)]() mutable {
    try {
      done(std::move(result));
    } catch (const std::exception& e) {
      platform::logError(std::string("an HTTP answer handler failed: ") + e.what());
    }
  });
}

HttpResult failure(std::string text) { return HttpResult{std::nullopt, std::move(text)}; }

}  // namespace

// Holds the state that libcurl's callbacks reach through a raw `this`, so `shutdown` must free the
// multi handle before the engine dies. Work queued on the loop holds only a weak pointer and does
// nothing once the engine is gone.
struct CurlHttpClient::Engine : std::enable_shared_from_this<Engine> {
  // One request, across its redirect hops.
  struct Transfer {
    HttpRequest request;  // the current hop
    Callback done;
    int redirects = 0;
    // Owned here: libcurl keeps the pointer without copying the list, so it is freed only after
    // the easy handle that uses it.
    curl_slist* headerLines = nullptr;
    std::string body;
    bool tooLarge = false;
    // libcurl writes here through CURLOPT_ERRORBUFFER. The transfer sits behind a unique_ptr, so
    // this address stays the same when ownership moves into the map.
    char error[CURL_ERROR_SIZE] = {};
  };

  // A socket libcurl asked us to watch: one of its connections', which we opened and hold until
  // libcurl closes it, or one it made itself.
  struct Watch {
    Watch(std::shared_ptr<SocketWatch> socket, bool held) : socket(std::move(socket)), held(held) {}
    std::shared_ptr<SocketWatch> socket;
    bool held;
    // The latest CURL_POLL_* value from libcurl; 0 once forgotten, which keeps `actOn` from arming
    // the watch again.
    int wanted = 0;
    // Set while a wait is outstanding, so that repeated calls to `arm` do not stack up waits for
    // the same direction.
    bool readArmed = false;
    bool writeArmed = false;
    // Set while a ready event is queued on the loop; further calls to `arm` then queue no second
    // one.
    bool actionPosted = false;
  };

  Engine(asio::io_context& io, std::shared_ptr<const TlsClientProfile> tls, HttpScope scope,
         std::string origin)
      : io(io),
        tls(std::move(tls)),
        scope(std::move(scope)),
        origin(std::move(origin)),
        userAgent(std::string(build::kProductName) + "/" + build::kVersion),
        proxy(systemProxy()),
        timer(io) {}

  // Must run once, before any request. If it throws, the handles made so far stay in their fields
  // for `shutdown` to free.
  void start(const std::filesystem::path& cookieJar) {
    initCurl();
    multi = curl_multi_init();
    share = curl_share_init();
    jar = curl_easy_init();
    if (!multi || !share || !jar) throw Error("the HTTP client cannot start: out of memory");
    // The share gets no lock callbacks, which holds only while all its handles are used from one
    // thread.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);

    // One handle owns the jar file: it loads the file once now and writes the shared store back
    // after every request, so the file stays current even if the program is killed.
    curl_easy_setopt(jar, CURLOPT_SHARE, share);
    // Without a path the jar handle names no file, and cookies live only in the share, for as long
    // as the client does.
    if (cookieJar.empty()) return;
    // A directory that cannot be made is not fatal: start-up goes on, and requests work without a
    // stored jar.
    std::error_code ignored;
    if (cookieJar.has_parent_path()) {
      std::filesystem::create_directories(cookieJar.parent_path(), ignored);
    }
    auto jarPath = platform::utf8Path(cookieJar);
    // Cookies are the broker's sessions: the jar is the user's alone. libcurl rewrites the file
    // keeping its mode, so fixing the mode once here holds for every later write.
    try {
      platform::makePrivateFile(cookieJar);
    } catch (const Error&) {
      platform::logWarning("the cookie jar cannot be made private: " + jarPath);
    }
    curl_easy_setopt(jar, CURLOPT_COOKIEFILE, jarPath.c_str());
    curl_easy_setopt(jar, CURLOPT_COOKIEJAR, jarPath.c_str());
    // RELOAD reads the file at once. Otherwise the handle would read it only at a transfer, and
    // this handle never makes one.
    curl_easy_setopt(jar, CURLOPT_COOKIELIST, "RELOAD");
  }

  // Also runs after a `start` that failed part-way, hence the null checks. The order matters: easy
  // handles leave the multi handle before it is freed, and the share goes last because the jar and
  // request handles refer to it.
  void shutdown() {
    for (auto& [easy, transfer] : transfers) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      curl_slist_free_all(transfer->headerLines);
      deliver(io, std::move(transfer->done), failure("HTTP client shut down"));
    }
    transfers.clear();
    if (jar) {
      curl_easy_setopt(jar, CURLOPT_COOKIELIST, "FLUSH");
      curl_easy_cleanup(jar);
    }
    // Closing the remaining connections calls `onCloseSocket`, which erases from `watches` and
    // `held`. Both maps are therefore walked only afterwards, for whatever is left.
    if (multi) curl_multi_cleanup(multi);
    for (auto& [fd, watch] : watches) forget(*watch);
    watches.clear();
    for (auto& [fd, socket] : held) socket->close();
    held.clear();
    timer.cancel();
    if (share) curl_share_cleanup(share);
  }

  // Refusals are settled before any handle exists, so a refused request causes no traffic. Like
  // every other outcome, they reach the caller through `done`.
  void request(HttpRequest request, Callback done) {
    if (!scope.allows(request.url)) {
      deliver(io, std::move(done), failure(HttpScope::refusal(request.url)));
      return;
    }
    if (!validMethod(request.method)) {
      deliver(io, std::move(done), failure("HTTP request refused: invalid method"));
      return;
    }
    for (const auto& [name, value] : request.headers) {
      // A colon inside the name would move the point where the name ends and the value begins.
      if (name.empty() || !safeHeaderText(name) || !safeHeaderText(value) ||
          name.find(':') != std::string::npos) {
        deliver(io, std::move(done), failure("HTTP request refused: malformed header"));
        return;
      }
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    launch(std::move(transfer));
  }

  // Starts the current hop of a transfer on a fresh easy handle.
  void launch(std::unique_ptr<Transfer> transfer) {
    CURL* easy = curl_easy_init();
    // `configure` may fail with part of the header list built, so the list is freed here, after
    // the handle.
    if (!easy || !configure(easy, *transfer)) {
      if (easy) curl_easy_cleanup(easy);
      curl_slist_free_all(std::exchange(transfer->headerLines, nullptr));
      deliver(io, std::move(transfer->done), failure("HTTP request cannot be set up"));
      return;
    }
    auto& slot = transfers[easy];
    slot = std::move(transfer);
    // Adding the handle makes libcurl ask for a timeout through `onTimer`; that expiry sets the
    // transfer going, so no explicit first step is needed.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      curl_easy_cleanup(easy);
      curl_slist_free_all(std::exchange(slot->headerLines, nullptr));
      deliver(io, std::move(slot->done), failure("HTTP request cannot be started"));
      transfers.erase(easy);
    }
  }

  // Returns false if any option or header could not be set. The handle keeps pointers into
  // `transfer` (body, error buffer, header list), so the transfer must outlive it.
  bool configure(CURL* easy, Transfer& transfer) {
    const auto& request = transfer.request;
    bool ok = true;
    // After the first failure the rest are skipped and `ok` stays false. curl_easy_setopt is
    // variadic, so numbers must arrive with the exact type libcurl reads: 0L, not 0.
    auto set = [&](CURLoption option, auto value) {
      ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Redirects are followed here, hop by hop, so that each target meets the scope before any
    // connection to it is made.
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    // Callers give up on a request long before this (the broker client after 10 s): the limit
    // only ends a transfer that a silent peer would otherwise keep open for ever.
    set(CURLOPT_TIMEOUT_MS, 60000L);
    set(CURLOPT_SHARE, share);
    set(CURLOPT_OPENSOCKETFUNCTION, &Engine::onOpenSocket);
    set(CURLOPT_OPENSOCKETDATA, this);
    set(CURLOPT_CLOSESOCKETFUNCTION, &Engine::onCloseSocket);
    set(CURLOPT_CLOSESOCKETDATA, this);
    // Turns the (shared) cookie engine on for this handle; the empty name reads no file.
    set(CURLOPT_COOKIEFILE, "");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    set(CURLOPT_USERAGENT, userAgent.c_str());
    set(CURLOPT_SSLVERSION,
        static_cast<long>(CURL_SSLVERSION_TLSv1_2) | CURL_SSLVERSION_MAX_TLSv1_3);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (proxy) {
      set(CURLOPT_PROXY, proxy->proxy.c_str());
      if (!proxy->noProxy.empty()) set(CURLOPT_NOPROXY, proxy->noProxy.c_str());
    }
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // Debian's libcurl would otherwise also trust the system's certificate file and directory.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &applyProfile);
    set(CURLOPT_SSL_CTX_DATA, const_cast<TlsClientProfile*>(tls.get()));
    set(CURLOPT_WRITEFUNCTION, &Engine::onBody);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_ERRORBUFFER, transfer.error);

    // A GET or HEAD that has a body takes the last branch instead, where its method is sent as a
    // custom one along with the body.
    if (request.method == "GET" && !request.body) {
      set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD" && !request.body) {
      set(CURLOPT_NOBODY, 1L);
    } else {
      if (request.method == "POST") {
        set(CURLOPT_POST, 1L);
      } else {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
      }
      // A POST without a body still sets an empty one, which gives Content-Length 0. Another
      // method without a body, such as DELETE, sets none.
      if (request.body || request.method == "POST") {
        const std::string empty;
        // The size is set before the copy: libcurl then copies that many bytes, where it would
        // otherwise stop at the first NUL. After the copy `empty` may go out of scope.
        const auto& body = request.body ? *request.body : empty;
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_COPYPOSTFIELDS, body.c_str());
      }
    }

    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers) {
      // "Name;" is libcurl's way of writing a header with an empty value.
      std::string line = name;
      line += value.empty() ? ";" : ": ";
      line += value;
      lines.push_back(std::move(line));
    }
    // The defaults step back for a header the caller set, in whatever case its name is written.
    if (!hasHeader(request.headers, "Origin")) lines.push_back("Origin: " + origin);
    if (!hasHeader(request.headers, "Accept")) lines.push_back("Accept: */*");
    // libcurl would label a bodiless POST as a form; the broker gets no Content-Type then.
    if (request.method == "POST" && !request.body && !hasHeader(request.headers, "Content-Type")) {
      // A name with nothing after the colon tells libcurl to leave that header out.
      lines.push_back("Content-Type:");
    }
    // Suppresses "Expect: 100-continue", with which libcurl would hold back a larger body while it
    // waits for the server's go-ahead.
    lines.push_back("Expect:");
    for (const auto& line : lines) {
      // curl_slist_append copies the text, so `lines` may die at return. On failure it returns
      // null and leaves the old list intact, still owned by the transfer.
      auto* appended = curl_slist_append(transfer.headerLines, line.c_str());
      if (!appended) return false;
      transfer.headerLines = appended;
    }
    set(CURLOPT_HTTPHEADER, transfer.headerLines);
    return ok;
  }

  // Returning fewer bytes than were offered makes libcurl abort the transfer; `tooLarge` lets
  // `finish` report the real reason instead of a write error.
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > kMaxBodyBytes) {
      transfer->tooLarge = true;
      return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    try {
      static_cast<Engine*>(self)->socketChanged(fd, what);
      return 0;
    } catch (const std::exception& e) {
      platform::logError(std::string("the HTTP client cannot watch a socket: ") + e.what());
      return -1;
    }
  }

  static int onTimer(CURLM*, long timeoutMs, void* self) {
    static_cast<Engine*>(self)->timerChanged(timeoutMs);
    return 0;
  }

  // A negative timeout means no timer is wanted. Zero still goes through the timer, because
  // libcurl must not be re-entered from its own callback.
  void timerChanged(long timeoutMs) {
    if (timeoutMs < 0) {
      timer.cancel();
      return;
    }
    // Setting a new expiry cancels the earlier wait, whose handler then gets an error code, so one
    // timeout is pending at a time.
    timer.expires_after(std::chrono::milliseconds(timeoutMs));
    timer.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  // CURL_POLL_REMOVE means only that libcurl has stopped waiting on the socket. An idle connection
  // may stay open for reuse, so its entry in `held` remains and a later call builds a new watch on
  // the same socket object.
  void socketChanged(curl_socket_t fd, int what) {
    if (what == CURL_POLL_REMOVE) {
      auto found = watches.find(fd);
      if (found == watches.end()) return;
      forget(*found->second);
      watches.erase(found);
      return;
    }
    auto& watch = watches[fd];
    if (!watch) {
      auto found = held.find(fd);
      watch = found != held.end()
                  ? std::make_shared<Watch>(found->second, true)
                  : std::make_shared<Watch>(std::make_shared<SocketWatch>(io, fd), false);
    }
    watch->wanted = what;
    arm(fd, watch);
  }

  // Cancelled waits still hold the watch until their handlers run with ok = false. A held socket
  // stays with its object; one that libcurl made is let go, still open, for libcurl to close.
  static void forget(Watch& watch) {
    watch.wanted = 0;
    if (watch.held) {
      watch.socket->cancel();
    } else {
      watch.socket->stop();
    }
  }

  // The sockets of libcurl's connections, opened here and held by a socket object from the start,
  // so that the object, not libcurl, closes each.
  static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t fd =
        SocketWatch::open(address->family, address->socktype, address->protocol);
    if (fd == CURL_SOCKET_BAD) return fd;
    auto* engine = static_cast<Engine*>(self);
    try {
      // The right-hand side is evaluated first, so if making the object throws, no empty entry is
      // left in `held`.
      engine->held[fd] = std::make_shared<SocketWatch>(engine->io, fd);
    } catch (const std::exception& e) {
      platform::logError(std::string("the HTTP client cannot watch a socket: ") + e.what());
      SocketWatch::closeUnwatched(fd);
      return CURL_SOCKET_BAD;
    }
    return fd;
  }

  static int onCloseSocket(void* self, curl_socket_t fd) {
    auto* engine = static_cast<Engine*>(self);
    // The watch goes before the socket closes: the system may give the same number to the next
    // socket, which must not find the old entry.
    if (auto watch = engine->watches.find(fd); watch != engine->watches.end()) {
      forget(*watch->second);
      engine->watches.erase(watch);
    }
    auto found = engine->held.find(fd);
    if (found == engine->held.end()) {
      SocketWatch::closeUnwatched(fd);
      return 0;
    }
    found->second->close();
    engine->held.erase(found);
    return 0;
  }

  // Compares the watch as well as the number. If socket 7 closes and a new one is also numbered 7,
  // an event queued for the old one is dropped.
  bool current(curl_socket_t fd, const std::shared_ptr<Watch>& watch) const {
    auto found = watches.find(fd);
    return found != watches.end() && found->second == watch;
  }

  // Asio's reactor reports edges; libcurl wants levels. A socket that is already ready is acted on
  // at once (through the loop); only one that is not yet ready waits for the reactor.
  void arm(curl_socket_t fd, const std::shared_ptr<Watch>& watch) {
    const int ready = SocketWatch::readyNow(fd, watch->wanted);
    if (ready) {
      // This may be running inside a libcurl callback, so the action is queued rather than taken
      // here.
      if (watch->actionPosted) return;
      watch->actionPosted = true;
      asio::post(io, [weak = weak_from_this(), fd, watch, ready] {
        // Cleared before acting, so that the `arm` at the end of `actOn` can queue the next action
        // if the socket is still ready.
        watch->actionPosted = false;
        if (auto self = weak.lock(); self && self->current(fd, watch))
          self->actOn(fd, watch, ready);
      });
      return;
    }
    // `armed` refers to a flag inside the watch; the handler's own shared pointer to the watch
    // keeps that flag alive until the wait ends.
    auto handler = [&](bool& armed, int event) {
      return [weak = weak_from_this(), fd, watch, &armed, event](bool ok) {
        armed = false;
        if (!ok) return;
        if (auto self = weak.lock(); self && self->current(fd, watch))
          self->actOn(fd, watch, event);
      };
    };
    if ((watch->wanted & CURL_POLL_IN) && !watch->readArmed) {
      watch->readArmed = true;
      watch->socket->waitReadable(handler(watch->readArmed, CURL_CSELECT_IN));
    }
    if ((watch->wanted & CURL_POLL_OUT) && !watch->writeArmed) {
      watch->writeArmed = true;
      watch->socket->waitWritable(handler(watch->writeArmed, CURL_CSELECT_OUT));
    }
  }

  // libcurl calls `onSocket` only when its wishes change, so an unchanged watch has to be armed
  // again here. The call to `act` may have closed or replaced it, hence the check.
  void actOn(curl_socket_t fd, const std::shared_ptr<Watch>& watch, int events) {
    act(fd, events);
    if (current(fd, watch) && watch->wanted) arm(fd, watch);
  }

  void act(curl_socket_t fd, int events) {
    int running = 0;
    curl_multi_socket_action(multi, fd, events, &running);
    collectFinished();
  }

  // Results are gathered first and handled afterwards, because `finish` removes handles and may
  // add new ones, and a message does not survive the removal of its handle.
  void collectFinished() {
    std::vector<std::pair<CURL*, CURLcode>> finished;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg == CURLMSG_DONE)
        finished.emplace_back(message->easy_handle, message->data.result);
    }
    for (auto [easy, result] : finished) finish(easy, result);
  }

  void finish(CURL* easy, CURLcode result) {
    // Taking the entry out of the map first makes this function the sole owner of the transfer
    // from here on.
    auto node = transfers.extract(easy);
    if (node.empty()) return;
    auto transfer = std::move(node.mapped());
    curl_multi_remove_handle(multi, easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    char* target = nullptr;
    std::optional<std::string> location;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
      location = target;
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(easy, CURLINFO_RETRY_AFTER, &retryAfter);
    std::string error;
    if (result != CURLE_OK) {
      error = transfer->tooLarge        ? std::string("answer larger than 16 MiB")
              : transfer->error[0] != 0 ? std::string(transfer->error)
                                        : std::string(curl_easy_strerror(result));
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(std::exchange(transfer->headerLines, nullptr));
    // Done after each hop, so cookies set by a redirect answer are stored too.
    curl_easy_setopt(jar, CURLOPT_COOKIELIST, "FLUSH");

    if (result != CURLE_OK) {
      deliver(io, std::move(transfer->done), failure(platform::redactSecrets(error)));
    } else if (isRedirect(status) && location) {
      follow(std::move(transfer), status, *location);
    } else {
      HttpResponse response{status, std::move(transfer->body)};
      if (retryAfter > 0) response.retryAfter = std::chrono::seconds(retryAfter);
      deliver(io, std::move(transfer->done), HttpResult{std::move(response), {}});
    }
  }

  void follow(std::unique_ptr<Transfer> transfer, long status, const std::string& location) {
    if (transfer->redirects >= kMaxRedirects) {
      deliver(io, std::move(transfer->done),
              failure("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed"));
      return;
    }
    if (!scope.allows(location)) {
      deliver(io, std::move(transfer->done), failure(HttpScope::refusal(location)));
      return;
    }
    auto& request = transfer->request;
    auto from = parseUrl(request.url, kHttpsPort);
    auto to = parseUrl(location, kHttpsPort);
    // Credentials meant for one host never travel on to another.
    if (!from || !to || from->host != to->host || from->port != to->port) {
      dropHeader(request.headers, "Authorization");
      dropHeader(request.headers, "Cookie");
    }
    // What browsers do: 303 always, and 301/302 after a POST, go on as a bodiless GET.
    if ((status == 303 && request.method != "HEAD") ||
        ((status == 301 || status == 302) && request.method == "POST")) {
      // 307 and 308 skip this and repeat the method and body; so does a 301 or 302 after, say, a
      // PUT.
      request.method = "GET";
      request.body.reset();
      dropHeader(request.headers, "Content-Type");
    }
    request.url = location;
    ++transfer->redirects;
    // What the last hop left behind is cleared, or its body would be prefixed to the next answer
    // and count towards the size limit.
    transfer->body.clear();
    transfer->tooLarge = false;
    std::memset(transfer->error, 0, sizeof transfer->error);
    launch(std::move(transfer));
  }

  asio::io_context& io;
  std::shared_ptr<const TlsClientProfile> tls;
  HttpScope scope;
  std::string origin;
  std::string userAgent;
  std::optional<SystemProxy> proxy;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  CURL* jar = nullptr;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches;
  // Each connection's socket from `onOpenSocket` to `onCloseSocket`, including times when libcurl
  // is not waiting on it and `watches` has no entry.
  std::map<curl_socket_t, std::shared_ptr<SocketWatch>> held;
  std::map<CURL*, std::unique_ptr<Transfer>> transfers;
};

CurlHttpClient::CurlHttpClient(asio::io_context& io, std::shared_ptr<const TlsClientProfile> tls,
                               HttpScope scope, const std::filesystem::path& cookieJar,
                               std::string origin)
    : engine_(std::make_shared<Engine>(io, std::move(tls), std::move(scope), std::move(origin))) {
  try {
    engine_->start(cookieJar);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the libcurl handles are freed here.
    engine_->shutdown();
    throw;
  }
}

CurlHttpClient::~CurlHttpClient() { engine_->shutdown(); }

void CurlHttpClient::request(HttpRequest request, Callback done) {
  engine_->request(std::move(request), std::move(done));
}

}  // namespace nalvor::net
