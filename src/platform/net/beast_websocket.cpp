#include "platform/net/beast_websocket.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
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
#include <vector>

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

auto asTuple() { return asio::as_tuple(asio::use_awaitable); }

// Where the frames of the bytes read so far end, found from their headers alone (RFC 6455, 5.2),
// after the head of the server's answer to the upgrade:
// it tells whether the next message is already read whole, and so can be taken from the buffers
// without waiting. Beast reads the frames themselves; a header these bytes cannot be (a length
// over 2^63) turns the counting off for good, and Beast then fails the connection.
class FrameBoundaries {
 public:
  void feed(const unsigned char* data, std::size_t size) {
    // The upgrade's answer comes first: a head without a body, up to its empty line.
    static constexpr std::string_view kHeadEnd = "\r\n\r\n";
    while (size > 0 && headEndSeen_ < kHeadEnd.size()) {
      const char c = static_cast<char>(*data++);
      --size;
      headEndSeen_ = c == kHeadEnd[headEndSeen_] ? headEndSeen_ + 1 : (c == '\r' ? 1 : 0);
    }
    while (size > 0 && !broken_) {
      if (payloadLeft_ == 0 && !inPayload_) {
        header_[headerHave_++] = *data++;
        --size;
        if (headerHave_ < 2) continue;
        const std::size_t length7 = header_[1] & 0x7f;
        const std::size_t need = 2 +
                                 (length7 == 126   ? 2
                                  : length7 == 127 ? 8
                                                   : 0) +
                                 ((header_[1] & 0x80) != 0 ? 4 : 0);
        if (headerHave_ < need) continue;
        std::uint64_t length = length7;
        if (length7 >= 126) {
          length = 0;
          for (std::size_t i = 2; i < (length7 == 126 ? 4u : 10u); ++i) {
            length = (length << 8) | header_[i];
          }
          if (length >> 63) broken_ = true;
        }
        op_ = header_[0] & 0x0f;
        fin_ = (header_[0] & 0x80) != 0;
        headerHave_ = 0;
        payloadLeft_ = length;
        inPayload_ = true;
      } else {
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, size));
        data += taken;
        size -= taken;
        payloadLeft_ -= taken;
      }
      if (inPayload_ && payloadLeft_ == 0) {
        frames_.push_back({op_, fin_});
        inPayload_ = false;
      }
    }
  }

  // The next message's frames have all been read, and no control frame comes before its end
  // (one Beast must answer, which it may only do while it reads on its own).
  bool nextMessageRead() const {
    if (broken_) return false;
    for (const auto& frame : frames_) {
      if (frame.op >= 8) return false;
      if (frame.fin) return true;
    }
    return false;
  }

  // Beast has read a message: its frames, and the control frames before them, are passed.
  void messageTaken() {
    while (!frames_.empty()) {
      const auto frame = frames_.front();
      frames_.pop_front();
      if (frame.op < 8 && frame.fin) return;
    }
    broken_ = true;  // a message this count did not see: it no longer follows the stream
  }

 private:
  struct Frame {
    std::uint8_t op;
    bool fin;
  };
  std::deque<Frame> frames_;  // read whole, not yet taken by Beast
  std::array<unsigned char, 14> header_{};
  std::size_t headerHave_ = 0;
  std::uint64_t payloadLeft_ = 0;
  bool inPayload_ = false;
  std::uint8_t op_ = 0;
  bool fin_ = false;
  std::size_t headEndSeen_ = 0;  // how much of the head's end has been seen
  bool broken_ = false;
};

// The TLS stream under Beast's WebSocket, read in large chunks: Beast's own reads take at most
// a frame buffer (1536 bytes) at a time, each a TLS read. Every byte read after the TLS handshake
// goes through `boundaries`. A synchronous read is served from the chunk only: with the
// chunk empty it fails ("would block") rather than wait, so a wrong count can end the
// connection but never stall the loop.
class DrainStream {
 public:
  using next_layer_type = ssl::stream<beast::tcp_stream>;
  using executor_type = next_layer_type::executor_type;

  DrainStream(asio::io_context& io, ssl::context& context) : next_(io, context) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  const FrameBoundaries& boundaries() const { return boundaries_; }
  FrameBoundaries& boundaries() { return boundaries_; }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
    ec = {};
    if (begin_ == end_) {
      ec = asio::error::would_block;
      return 0;
    }
    return serve(buffers);
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    boost::system::error_code ec;
    auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_compose<Handler, void(boost::system::error_code, std::size_t)>(
        ReadOp<Buffers>{*this, buffers}, handler, next_);
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
    return next_.write_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    return next_.write_some(buffers);
  }
  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  template <class Buffers>
  std::size_t serve(const Buffers& buffers) {
    const auto n = asio::buffer_copy(buffers, asio::buffer(chunk_.data() + begin_, end_ - begin_));
    begin_ += n;
    return n;
  }

  template <class Buffers>
  struct ReadOp {
    DrainStream& stream;
    Buffers buffers;
    enum { starting, posted, reading } phase = starting;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      auto& s = stream;
      switch (phase) {
        case starting:
          if (s.begin_ != s.end_ || asio::buffer_size(buffers) == 0) {
            // Served at once, but never from inside the call that asked.
            phase = posted;
            asio::post(s.next_.get_executor(), std::move(self));
            return;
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
          s.boundaries_.feed(reinterpret_cast<const unsigned char*>(s.chunk_.data()), n);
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
  FrameBoundaries boundaries_;
};

// Beast ends a WebSocket by ending the stream below it: here, the TLS stream.
void teardown(beast::role_type role, DrainStream& stream, boost::system::error_code& ec) {
  beast::teardown(role, stream.next_layer(), ec);
}
template <class Handler>
void async_teardown(beast::role_type role, DrainStream& stream, Handler&& handler) {
  beast::async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace

struct BeastWebSocketFactory::Shared {
  Shared(asio::io_context& io, std::shared_ptr<const TlsClientProfile> tls, std::string origin)
      : io(io),
        tls(std::move(tls)),
        context(ssl::context::tls_client),
        origin(std::move(origin)),
        userAgent(std::string(build::kProductName) + "/" + build::kVersion) {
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
        handlers_(std::make_shared<const WebSocketHandlers>(std::move(handlers))),
        resolver_(shared_->io),
        stream_(shared_->io, shared_->context) {}

  void start() { launch(run(shared_from_this())); }

  bool isOpen() const override { return state_ == State::open; }

  void send(std::string text) override {
    if (state_ != State::open) return;
    outbox_.push_back(std::move(text));
    if (writing_) return;
    writing_ = true;
    launch(writeQueued(shared_from_this()));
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
    self->end(co_await self->readMessages());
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
    stream_.read_message_max(kMaxMessageBytes);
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

  // Reads until the socket ends. Gives the failure text, or nothing after a clean close. After
  // each message that had to be waited for, the messages already read whole are taken at once,
  // without going back to the event loop: a burst of frames costs one wait.
  asio::awaitable<std::string> readMessages() {
    beast::flat_buffer buffer;
    auto lost = [this](const boost::system::error_code& error) {
      return writeFailure_.empty() ? "WebSocket connection lost: " + error.message()
                                   : writeFailure_;
    };
    for (;;) {
      auto [error, size] = co_await stream_.async_read(buffer, asTuple());
      if (error == websocket::error::closed) co_return std::string();
      if (error) co_return lost(error);
      auto& boundaries = stream_.next_layer().boundaries();
      boundaries.messageTaken();
      deliver(buffer);
      while (state_ == State::open && boundaries.nextMessageRead()) {
        boost::system::error_code readError;
        stream_.read(buffer, readError);
        if (readError == websocket::error::closed) co_return std::string();
        if (readError) co_return lost(readError);
        boundaries.messageTaken();
        deliver(buffer);
      }
    }
  }

  void deliver(beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    report(&WebSocketHandlers::onMessage,
           std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer.consume(buffer.size());
  }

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
  websocket::stream<DrainStream> stream_;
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
