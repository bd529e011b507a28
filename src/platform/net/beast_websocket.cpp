/*
 * Opens wss connections and runs each one as coroutines on the io_context it is given. `open`
 * checks the address and starts `run`, which connects, reports `onOpen`, passes on messages and
 * finally reports the end. `state_` ties the public calls to these coroutines: a call changes it,
 * and a resumed coroutine looks at it to learn whether to go on. The launched coroutines hold a
 * shared pointer to their socket, so it outlives the caller's pointer while they run. No lock
 * guards this state, so calls belong on the thread that runs the io_context.
 */
#include "platform/net/beast_websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>

#include "nalvor/build_config.h"
#include "platform/async.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/url.h"

namespace nalvor::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using platform::WebSocketHandlers;

namespace {

constexpr std::uint16_t kWssPort = 443;
// Resolving aside, opening a socket (TCP, TLS) must finish within this; Beast's own client
// timeouts then cover the WebSocket handshake and closing.
constexpr auto kOpeningLimit = std::chrono::seconds(30);
constexpr std::size_t kMaxMessageBytes = 16u << 20;

// Errors come back as the first element of a tuple instead of being thrown, so each step can test
// its own and word its own message.
auto asTuple() { return asio::as_tuple(asio::use_awaitable); }

}  // namespace

// Held by the factory and by each socket, so the TLS context stays alive for open sockets after
// the factory is gone.
struct BeastWebSocketFactory::Shared {
  Shared(asio::io_context& io, std::shared_ptr<const TlsClientProfile> tls, std::string origin)
      : io(io),
        tls(std::move(tls)),
        context(ssl::context::tls_client),
        origin(std::move(origin)),
        userAgent(std::string(build::kProductName) + "/" + build::kVersion) {
    // `this->` matters: the bare name is the constructor's parameter, which has been moved from by
    // now.
    this->tls->applyTo(context.native_handle());
  }

  asio::io_context& io;
  std::shared_ptr<const TlsClientProfile> tls;
  ssl::context context;
  std::string origin;
  std::string userAgent;
};

namespace {

using Shared = BeastWebSocketFactory::Shared;

class BeastWebSocket final : public platform::WebSocket,
                             public std::enable_shared_from_this<BeastWebSocket> {
 public:
  BeastWebSocket(std::shared_ptr<Shared> shared, ParsedUrl url, WebSocketHandlers handlers)
      : shared_(std::move(shared)),
        url_(std::move(url)),
        handlers_(std::move(handlers)),
        resolver_(shared_->io),
        stream_(shared_->io, shared_->context) {}

  // Apart from the constructor, because `shared_from_this` works only once a shared pointer owns
  // the object.
  void start() { launch(run(shared_from_this())); }

  bool isOpen() const override { return state_ == State::open; }

  // Text sent before the socket is open or after closing began is dropped silently. Beast allows
  // one write at a time, so a running `writeQueued` picks up later texts and only an idle queue
  // starts a new one.
  void send(std::string text) override {
    if (state_ != State::open) return;
    outbox_.push_back(std::move(text));
    if (writing_) return;
    writing_ = true;
    launch(writeQueued(shared_from_this()));
  }

  // Handlers go first, so the caller hears nothing more after this, not even `onClose`. A second
  // call finds `closing` or `ended` and does nothing more.
  void close() override {
    handlers_ = {};
    switch (state_) {
      case State::opening: {
        // Set before the cancelling, so that `openSocket`, when it resumes with an error, takes it
        // for an abandoned attempt and not a failure.
        state_ = State::ended;
        resolver_.cancel();
        beast::get_lowest_layer(stream_).close();
        break;
      }
      case State::open: {
        state_ = State::closing;
        dropQueued();
        launch(closeGracefully(shared_from_this()));
        break;
      }
      case State::closing:
      case State::ended:
        break;
    }
  }

 private:
  // Moves only forward. Steps may be skipped, as when a failed opening goes straight to `ended`.
  enum class State { opening, open, closing, ended };

  void launch(asio::awaitable<void> task) {
    platform::spawn(shared_->io.get_executor(), std::move(task),
                    [](const std::exception_ptr& error) {
                      platform::logError("WebSocket: " + platform::messageOf(error));
                    });
  }

  // Static, with the pointer as a parameter: the coroutine frame keeps it, and so the object,
  // across every suspension.
  static asio::awaitable<void> run(std::shared_ptr<BeastWebSocket> self) {
    auto error = co_await self->openSocket();
    if (self->state_ != State::opening) co_return;  // closed meanwhile: nothing more to report
    if (!error.empty()) {
      self->end(error);
      co_return;
    }
    // Set before the report, so that a handler may already call `send` from `onOpen`.
    self->state_ = State::open;
    self->report(&WebSocketHandlers::onOpen);
    self->end(co_await self->readMessages());
  }

  // Resolve, connect, TLS handshake, WebSocket handshake. Gives the failure text, or nothing.
  asio::awaitable<std::string> openSocket() {
    auto& tcpStream = beast::get_lowest_layer(stream_);
    // `[::1]` becomes `::1` here, the form that the resolver and the certificate check take. The
    // Host header further down keeps the brackets.
    std::string host = url_.host;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);

    // After each step: a socket closed meanwhile goes no further (and connects nowhere anew).
    auto abandoned = [this] { return state_ != State::opening; };

    auto [resolveError, endpoints] =
        co_await resolver_.async_resolve(host, std::to_string(url_.port), asTuple());
    if (abandoned()) co_return std::string();
    if (resolveError) co_return "WebSocket cannot resolve the host: " + resolveError.message();

    // One deadline covers both steps: if connecting takes 20 s, the TLS handshake has 10 s left.
    tcpStream.expires_after(kOpeningLimit);
    auto [connectError, endpoint] = co_await tcpStream.async_connect(endpoints, asTuple());
    if (abandoned()) co_return std::string();
    if (connectError) co_return "WebSocket cannot connect: " + connectError.message();

    // A name goes into SNI and into the certificate check. SNI does not carry IP addresses, so an
    // address is only matched against the certificate's IP entries. Both must be set before the
    // handshake, which uses them.
    SSL* tls = stream_.next_layer().native_handle();
    boost::system::error_code notAnAddress;
    asio::ip::make_address(host, notAnAddress);
    bool named = notAnAddress.failed();
    if (named ? (SSL_set_tlsext_host_name(tls, host.c_str()) != 1 ||
                 SSL_set1_host(tls, host.c_str()) != 1)
              : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host.c_str()) != 1) {
      co_return "WebSocket TLS set-up failed";
    }
    auto [tlsError] =
        co_await stream_.next_layer().async_handshake(ssl::stream_base::client, asTuple());
    if (abandoned()) co_return std::string();
    if (tlsError) {
      long verdict = SSL_get_verify_result(tls);
      co_return "WebSocket TLS handshake failed: " +
          (verdict != X509_V_OK ? std::string(X509_verify_cert_error_string(verdict))
                                : tlsError.message());
    }
    // The TCP deadline would otherwise still run and cut the open connection; the WebSocket stream
    // has timeouts of its own.
    tcpStream.expires_never();

    stream_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    stream_.set_option(websocket::stream_base::decorator(
        [agent = shared_->userAgent, origin = shared_->origin](websocket::request_type& request) {
          request.set(http::field::user_agent, agent);
          request.set(http::field::origin, origin);
        }));
    stream_.read_message_max(kMaxMessageBytes);
    stream_.text(true);
    std::string hostHeader = url_.host;
    // Port 443 is implied for wss: 443 gives `host`, 8443 gives `host:8443`.
    if (url_.port != kWssPort) hostHeader += ":" + std::to_string(url_.port);
    websocket::response_type response;
    auto [handshakeError] =
        co_await stream_.async_handshake(response, hostHeader, url_.target, asTuple());
    if (handshakeError == websocket::error::upgrade_declined) {
      co_return "WebSocket handshake refused: HTTP " + std::to_string(response.result_int());
    }
    if (handshakeError) co_return "WebSocket handshake failed: " + handshakeError.message();
    // Nothing was offered, so a peer that picks a subprotocol or an extension speaks something
    // this client does not: the connection must fail (RFC 6455, section 4.1).
    if (response.count(http::field::sec_websocket_protocol) != 0 ||
        response.count(http::field::sec_websocket_extensions) != 0) {
      co_return std::string(
          "WebSocket handshake failed: the server chose a subprotocol or extension not offered");
    }
    co_return std::string();
  }

  // Reads until the socket ends. Gives the failure text, or nothing after a clean close.
  asio::awaitable<std::string> readMessages() {
    beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await stream_.async_read(buffer, asTuple());
      if (error == websocket::error::closed) co_return std::string();
      if (error) {
        // A failed write closes the socket under this read, so the read's own error is only a
        // consequence; the stored write error is the cause.
        co_return writeFailure_.empty() ? "WebSocket connection lost: " + error.message()
                                        : writeFailure_;
      }
      // Copied out and consumed before the handler runs; without the consuming, the next message
      // would be appended to this one. The handler's view is valid only during the call.
      auto text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      report(&WebSocketHandlers::onMessage, std::string_view(text));
    }
  }

  // The text being written stays at the front of the queue until its write completes, since the
  // write reads from it. `send` may append meanwhile: adding at the end of a deque does not move
  // its elements.
  static asio::awaitable<void> writeQueued(std::shared_ptr<BeastWebSocket> self) {
    while (self->state_ == State::open && !self->outbox_.empty()) {
      auto [error, size] =
          co_await self->stream_.async_write(asio::buffer(self->outbox_.front()), asTuple());
      if (error) {
        // The reader sees the socket go and reports this failure.
        self->writeFailure_ = "WebSocket write failed: " + error.message();
        beast::get_lowest_layer(self->stream_).close();
        break;
      }
      self->outbox_.pop_front();
    }
    self->writing_ = false;
  }

  static asio::awaitable<void> closeGracefully(std::shared_ptr<BeastWebSocket> self) {
    auto [error] = co_await self->stream_.async_close(websocket::close_code::normal, asTuple());
    if (error) beast::get_lowest_layer(self->stream_).close();
  }

  // The frame being written stays until its write completes.
  void dropQueued() {
    // With A, B and C queued and A being written, only A stays.
    if (writing_ && !outbox_.empty()) {
      outbox_.erase(outbox_.begin() + 1, outbox_.end());
    } else {
      outbox_.clear();
    }
  }

  // `onError` comes before `onClose`, and only for a failure; after `close` the handlers are empty
  // and both reports do nothing.
  void end(const std::string& error) {
    if (state_ == State::ended) return;
    state_ = State::ended;
    dropQueued();
    beast::get_lowest_layer(stream_).close();
    if (!error.empty()) report(&WebSocketHandlers::onError, platform::redactSecrets(error));
    report(&WebSocketHandlers::onClose);
  }

  // A handler may close the socket, and so drop the handlers, while it runs: call a copy.
  template <class Handler, class... Args>
  void report(Handler WebSocketHandlers::*member, Args&&... args) {
    auto handler = handlers_.*member;
    if (!handler) return;
    // A standard exception from a handler is logged here, so one failing `onMessage` does not stop
    // the reading.
    try {
      handler(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      platform::logError(std::string("a WebSocket event handler failed: ") + e.what());
    }
  }

  std::shared_ptr<Shared> shared_;
  ParsedUrl url_;
  WebSocketHandlers handlers_;
  tcp::resolver resolver_;
  websocket::stream<ssl::stream<beast::tcp_stream>> stream_;
  State state_ = State::opening;
  std::deque<std::string> outbox_;
  bool writing_ = false;
  std::string writeFailure_;
};

}  // namespace

BeastWebSocketFactory::BeastWebSocketFactory(asio::io_context& io,
                                             std::shared_ptr<const TlsClientProfile> tls,
                                             std::string origin)
    : shared_(std::make_shared<Shared>(io, std::move(tls), std::move(origin))) {}

BeastWebSocketFactory::~BeastWebSocketFactory() = default;

std::shared_ptr<platform::WebSocket> BeastWebSocketFactory::open(const std::string& url,
                                                                 WebSocketHandlers handlers) {
  auto parsed = parseUrl(url, kWssPort);
  if (!parsed) throw Error("WebSocket address refused: not a well-formed address");
  if (parsed->scheme != "wss") throw Error("WebSocket address refused: only wss is allowed");
  auto socket = std::make_shared<BeastWebSocket>(shared_, std::move(*parsed), std::move(handlers));
  socket->start();
  return socket;
}

}  // namespace nalvor::net
