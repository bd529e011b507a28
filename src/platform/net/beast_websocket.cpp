#include "platform/net/beast_websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <tuple>
#include <vector>

#include "nalvor/build_config.h"
#include "platform/async.h"
#include "platform/error.h"
#include "platform/log.h"
#include "platform/net/url.h"
#include "platform/net/ws_frame_reader.h"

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
// timeouts then cover the WebSocket handshake (and kClosingLimit the closing).
constexpr auto kOpeningLimit = std::chrono::seconds(30);
constexpr std::size_t kMaxMessageBytes = 16u << 20;
// A closing (both close frames, then TLS's closing) must end within this, as Beast's did.
constexpr auto kClosingLimit = std::chrono::seconds(30);
constexpr std::uint16_t kNormalClosure = 1000;
// The frames are read in chunks of this size, each filled with TLS records of at most 16 KiB.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kTlsRecord = 16 * 1024;

// Errors come back as the first element of a tuple instead of being thrown, so each step can test
// its own and word its own message.
auto asTuple() { return asio::as_tuple(asio::use_awaitable); }

// The TLS stream under Beast's WebSocket while Beast reads the server's answer to the upgrade:
// it reads the socket in large chunks but hands Beast no byte past that answer's head (a head
// without a body, up to its empty line), so the frames that came with it stay here for the
// socket's own frame reader (`unread`). Beast reads nothing after the handshake; it writes the
// socket's messages and pongs through this stream.
class HandshakeStream {
 public:
  using next_layer_type = ssl::stream<beast::tcp_stream>;
  using executor_type = next_layer_type::executor_type;

  HandshakeStream(asio::io_context& io, ssl::context& context) : next_(io, context) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  // The bytes read past the head, once the handshake is over, and then the memory they took.
  std::string_view unread() const { return {chunk_.data() + begin_, end_ - begin_}; }
  void release() {
    std::vector<char>().swap(chunk_);
    begin_ = end_ = 0;
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        ReadOp<Buffers>{*this, buffers}, handler, next_);
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  // The end of what Beast may be given: the head's end once it has been read.
  std::size_t servable() const { return headEnd_ && !pastHead_ ? *headEnd_ : end_; }

  template <class Buffers>
  std::size_t serve(const Buffers& buffers) {
    const auto n =
        asio::buffer_copy(buffers, asio::buffer(chunk_.data() + begin_, servable() - begin_));
    begin_ += n;
    return n;
  }

  void scanForHeadEnd() {
    static constexpr std::string_view kHeadEnd = "\r\n\r\n";
    for (std::size_t i = begin_; i < end_ && !headEnd_; ++i) {
      const char c = chunk_[i];
      headEndSeen_ = c == kHeadEnd[headEndSeen_] ? headEndSeen_ + 1 : (c == '\r' ? 1 : 0);
      if (headEndSeen_ == kHeadEnd.size()) headEnd_ = i + 1;
    }
  }

  template <class Buffers>
  struct ReadOp {
    HandshakeStream& stream;
    Buffers buffers;
    enum { starting, posted, reading } phase = starting;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      auto& s = stream;
      switch (phase) {
        case starting:
          if (s.begin_ != s.servable() || asio::buffer_size(buffers) == 0) {
            // Served at once, but never from inside the call that asked.
            phase = posted;
            asio::post(s.next_.get_executor(), std::move(self));
            return;
          }
          if (s.headEnd_ && !s.pastHead_) {
            // Only an answer that is not an upgrade has a body, and no frames follow it.
            s.pastHead_ = true;
            if (s.begin_ != s.end_) {
              phase = posted;
              asio::post(s.next_.get_executor(), std::move(self));
              return;
            }
          }
          if (s.chunk_.size() < kChunk) s.chunk_.resize(kChunk);
          phase = reading;
          s.next_.async_read_some(asio::buffer(s.chunk_), std::move(self));
          return;
        case posted:
          self.complete({}, s.serve(buffers));
          return;
        case reading:
          s.begin_ = 0;
          s.end_ = n;
          s.scanForHeadEnd();
          if (ec && n == 0) {
            self.complete(ec, 0);
            return;
          }
          self.complete({}, s.serve(buffers));
          return;
      }
    }
  };

  next_layer_type next_;
  std::vector<char> chunk_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t headEndSeen_ = 0;  // how much of the head's end has been seen
  std::optional<std::size_t> headEnd_;
  bool pastHead_ = false;  // Beast reads a body: the answer was no upgrade
};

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
                             public std::enable_shared_from_this<BeastWebSocket>,
                             private WsFrameReader::Events {
 public:
  BeastWebSocket(std::shared_ptr<Shared> shared, ParsedUrl url, WebSocketHandlers handlers)
      : shared_(std::move(shared)),
        url_(std::move(url)),
        handlers_(std::make_shared<const WebSocketHandlers>(std::move(handlers))),
        resolver_(shared_->io),
        stream_(shared_->io, shared_->context),
        closingLimit_(shared_->io) {}

  // Apart from the constructor, because `shared_from_this` works only once a shared pointer owns
  // the object.
  void start() { launch(run(shared_from_this())); }

  bool isOpen() const override { return state_ == State::open; }

  void send(std::string text) override {
    if (state_ != State::open) return;
    outbox_.push_back(std::move(text));
    writeSoon();
  }

  void close() override {
    handlers_.reset();
    switch (state_) {
      case State::opening: {
        state_ = State::ended;
        resolver_.cancel();
        beast::get_lowest_layer(stream_).close();
        break;
      }
      case State::open:
        closeWith(kNormalClosure, std::string(), false);
        break;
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

  static asio::awaitable<void> run(std::shared_ptr<BeastWebSocket> self) {
    auto error = co_await self->openSocket();
    if (self->state_ != State::opening) co_return;  // closed meanwhile: nothing more to report
    if (!error.empty()) {
      self->end(error);
      co_return;
    }
    self->state_ = State::open;
    self->report(&WebSocketHandlers::onOpen);
    co_await self->readFrames();
  }

  // Resolve, connect, TLS handshake, WebSocket handshake. Gives the failure text, or nothing.
  asio::awaitable<std::string> openSocket() {
    auto& tcpStream = beast::get_lowest_layer(stream_);
    std::string host = url_.host;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);

    // After each step: a socket closed meanwhile goes no further (and connects nowhere anew).
    auto abandoned = [this] { return state_ != State::opening; };

    auto [resolveError, endpoints] =
        co_await resolver_.async_resolve(host, std::to_string(url_.port), asTuple());
    if (abandoned()) co_return std::string();
    if (resolveError) co_return "WebSocket cannot resolve the host: " + resolveError.message();

    tcpStream.expires_after(kOpeningLimit);
    auto [connectError, endpoint] = co_await tcpStream.async_connect(endpoints, asTuple());
    if (abandoned()) co_return std::string();
    if (connectError) co_return "WebSocket cannot connect: " + connectError.message();

    auto& tlsStream = stream_.next_layer().next_layer();
    SSL* tls = tlsStream.native_handle();
    boost::system::error_code notAnAddress;
    asio::ip::make_address(host, notAnAddress);
    bool named = notAnAddress.failed();
    if (named ? (SSL_set_tlsext_host_name(tls, host.c_str()) != 1 ||
                 SSL_set1_host(tls, host.c_str()) != 1)
              : X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), host.c_str()) != 1) {
      co_return "WebSocket TLS set-up failed";
    }
    auto [tlsError] = co_await tlsStream.async_handshake(ssl::stream_base::client, asTuple());
    if (abandoned()) co_return std::string();
    if (tlsError) {
      long verdict = SSL_get_verify_result(tls);
      co_return "WebSocket TLS handshake failed: " +
          (verdict != X509_V_OK ? std::string(X509_verify_cert_error_string(verdict))
                                : tlsError.message());
    }
    tcpStream.expires_never();

    stream_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    stream_.set_option(websocket::stream_base::decorator(
        [agent = shared_->userAgent, origin = shared_->origin](websocket::request_type& request) {
          request.set(http::field::user_agent, agent);
          request.set(http::field::origin, origin);
        }));
    stream_.text(true);
    std::string hostHeader = url_.host;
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

  // Reads the server's frames until the socket ends. Each wake-up reads what the socket holds
  // (TLS records decrypted until the socket would block) into one chunk and reads the frames in
  // place there: a burst of frames costs one wait of the event loop.
  asio::awaitable<void> readFrames() {
    auto& tls = stream_.next_layer().next_layer();
    auto& socket = beast::get_lowest_layer(stream_).socket();
    boost::system::error_code error;
    socket.non_blocking(true, error);
    if (!error) reader_.read(stream_.next_layer().unread(), *this);
    stream_.next_layer().release();
    // TLS has bytes the socket already gave: decrypted, or records not yet decrypted.
    auto buffered = [ssl = tls.native_handle()] {
      return SSL_pending(ssl) > 0 || BIO_ctrl_pending(SSL_get_rbio(ssl)) > 0;
    };
    std::vector<char> chunk(kChunk);
    std::size_t have = 0;
    while (!error && reader_.state() == WsFrameReader::State::reading && state_ != State::ended) {
      bool full = false;
      while (!error && buffered()) {
        if (chunk.size() - have < kTlsRecord) {
          full = true;
          break;
        }
        have += tls.read_some(asio::buffer(chunk.data() + have, chunk.size() - have), error);
        if (error == asio::error::would_block) {
          error = {};  // the rest of a record is still to come
          break;
        }
      }
      if (have > 0) reader_.read({chunk.data(), have}, *this);
      have = 0;
      if (error || full || reader_.state() != WsFrameReader::State::reading) continue;
      // The wait is a read: Asio tries it at once, so bytes that came meanwhile cost no wait.
      std::tie(error, have) = co_await tls.async_read_some(asio::buffer(chunk), asTuple());
    }
    if (reader_.state() == WsFrameReader::State::failed) {
      auto failure = "WebSocket connection lost: the server sent " + reader_.failure();
      if (state_ == State::open) {
        closeWith(reader_.failureCode(), std::move(failure), true);
      } else {
        end(failure);  // our close frame has gone: nothing more to say
      }
    } else if (error) {
      end(writeFailure_.empty() ? "WebSocket connection lost: " + error.message() : writeFailure_);
    }
  }

  void message(std::string_view payload) override {
    if (state_ == State::open) report(&WebSocketHandlers::onMessage, payload);
  }

  void ping(std::string_view payload) override {
    if (state_ != State::open) return;
    pong_ = std::string(payload);  // only the latest ping needs its answer (RFC 6455, 5.5.3)
    writeSoon();
  }

  void close(std::uint16_t code, std::string_view /*reason*/) override {
    if (state_ == State::open) {
      closeWith(code, std::string(), true);  // the close answered with its code, then the end
      return;
    }
    peerClosed_ = true;  // the answer to ours
    if (closeSent_ && !writing_) launch(shutDown(shared_from_this()));
  }

  // Sends a close frame with `code` after the frame being written, and ends the socket with
  // `error` (nothing for a clean end) once the server's close frame has come or, when
  // `peerClosed`, at once after ours. The closing handshake and TLS's are bounded in time.
  void closeWith(std::uint16_t code, std::string error, bool peerClosed) {
    if (state_ != State::open) return;
    state_ = State::closing;
    dropQueued();
    pong_.reset();
    closeFrame_ = maskedCloseFrame(code);
    endError_ = std::move(error);
    peerClosed_ = peerClosed;
    closingLimit_.expires_after(kClosingLimit);
    closingLimit_.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
      if (!e) self->end(self->endError_);
    });
    writeSoon();
  }

  void writeSoon() {
    if (writing_) return;
    writing_ = true;
    launch(writeQueued(shared_from_this()));
  }

  // Writes, one at a time: the pong owed, the messages queued, and last the close frame. Beast
  // writes and masks the messages and pongs; the close frame is written as it is, since Beast's
  // closing would read the server's answer itself.
  static asio::awaitable<void> writeQueued(std::shared_ptr<BeastWebSocket> self) {
    auto& s = *self;
    for (;;) {
      boost::system::error_code error;
      if (s.pong_ && s.state_ != State::ended) {
        const websocket::ping_data payload(s.pong_->data(), s.pong_->size());
        s.pong_.reset();
        std::tie(error) = co_await s.stream_.async_pong(payload, asTuple());
      } else if (s.state_ == State::open && !s.outbox_.empty()) {
        std::size_t written = 0;
        std::tie(error, written) =
            co_await s.stream_.async_write(asio::buffer(s.outbox_.front()), asTuple());
        if (!error) s.outbox_.pop_front();
      } else if (s.state_ == State::closing && !s.closeSent_) {
        std::size_t written = 0;
        std::tie(error, written) = co_await asio::async_write(
            s.stream_.next_layer(), asio::buffer(s.closeFrame_), asTuple());
        s.closeSent_ = true;
        if (!error && s.peerClosed_) {
          s.writing_ = false;
          co_await shutDown(self);
          co_return;
        }
      } else {
        break;
      }
      if (error) {
        s.writeFailure_ = "WebSocket write failed: " + error.message();
        if (s.state_ == State::closing) {
          s.end(s.endError_);
        } else {
          beast::get_lowest_layer(s.stream_).close();  // the reader sees the socket go and reports
        }
        break;
      }
    }
    s.writing_ = false;
  }

  // Both close frames have passed: TLS's own closing, then the end.
  static asio::awaitable<void> shutDown(std::shared_ptr<BeastWebSocket> self) {
    if (self->state_ == State::ended) co_return;
    co_await self->stream_.next_layer().next_layer().async_shutdown(asTuple());
    self->end(self->endError_);
  }

  // A close frame as a client sends it: masked (RFC 6455, 5.3), carrying the code (none for 0).
  static std::string maskedCloseFrame(std::uint16_t code) {
    std::random_device random;
    const std::uint32_t key = random();
    std::string frame;
    frame.push_back(static_cast<char>(0x88));
    frame.push_back(static_cast<char>(0x80 | (code != 0 ? 2 : 0)));
    for (int i = 3; i >= 0; --i) frame.push_back(static_cast<char>((key >> (8 * i)) & 0xff));
    if (code != 0) {
      frame.push_back(static_cast<char>((code >> 8) ^ frame[2]));
      frame.push_back(static_cast<char>((code & 0xff) ^ frame[3]));
    }
    return frame;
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

  void end(const std::string& error) {
    if (state_ == State::ended) return;
    state_ = State::ended;
    dropQueued();
    closingLimit_.cancel();
    beast::get_lowest_layer(stream_).close();
    if (!error.empty()) report(&WebSocketHandlers::onError, platform::redactSecrets(error));
    report(&WebSocketHandlers::onClose);
  }

  // A handler may close the socket, and so drop the handlers, while it runs: they are held.
  template <class Handler, class... Args>
  void report(Handler WebSocketHandlers::*member, Args&&... args) {
    auto handlers = handlers_;
    if (!handlers) return;
    const auto& handler = (*handlers).*member;
    if (!handler) return;
    try {
      handler(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
      platform::logError(std::string("a WebSocket event handler failed: ") + e.what());
    }
  }

  std::shared_ptr<Shared> shared_;
  ParsedUrl url_;
  std::shared_ptr<const WebSocketHandlers> handlers_;
  tcp::resolver resolver_;
  websocket::stream<HandshakeStream> stream_;
  WsFrameReader reader_{kMaxMessageBytes};
  State state_ = State::opening;
  std::deque<std::string> outbox_;
  std::optional<std::string> pong_;  // the payload of a ping not yet answered
  bool writing_ = false;
  std::string writeFailure_;
  // Closing: the close frame to send, whether it was sent, whether the server's has come, the
  // error to end with, and the time the whole closing may take.
  std::string closeFrame_;
  bool closeSent_ = false;
  bool peerClosed_ = false;
  std::string endError_;
  asio::steady_timer closingLimit_;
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
