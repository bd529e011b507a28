// The simulator's network side: one loopback port, TLS, then HTTP/1.1 requests or a WebSocket.
// Each connection is one coroutine that reads the story top to bottom: handshake, request,
// answer or upgrade, frames. Frames go out through a write-behind buffer per socket.
#include "sim/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <map>
#include <set>

#include "platform/error.h"
#include "platform/log.h"

namespace nalvor::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kMaxFrameBytes = std::size_t{64} * 1024;
constexpr std::size_t kMaxRequestBody = std::size_t{64} * 1024;
constexpr std::size_t kMaxHeaderBytes = std::size_t{16} * 1024;
// A client that stops reading is cut once this much waits for it.
constexpr std::size_t kMaxQueuedBytes = std::size_t{256} * 1024 * 1024;
constexpr std::string_view kServerName = "nalvor-sim";

int selectAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
               unsigned int inLength, void*) {
  static const unsigned char kHttp11[] = "\x08http/1.1";
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, outLength, kHttp11, sizeof kHttp11 - 1, in, inLength) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

// Writes complete at once into a buffer that one write at a time carries to the next layer:
// frames queued while a write is in flight leave together, in one TLS record and one system call
// instead of one each. Only this layer writes to the next one, and each write lands whole in the
// buffer, so Beast's own control frames (pong, close) never split a data frame.
template <class NextLayer>
class WriteBehindStream {
 public:
  using executor_type = typename NextLayer::executor_type;
  using next_layer_type = NextLayer;

  template <class... Args>
  explicit WriteBehindStream(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  NextLayer& next_layer() noexcept { return next_; }
  std::size_t pending() const { return filling_.size() + flushing_.size(); }
  // Whatever keeps this stream alive is held by every write in flight.
  void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
  // Closes the connection once what is written behind has left (at once when nothing is).
  void closeWhenFlushed() {
    closing_ = true;
    if (!writing_) beast::get_lowest_layer(next_).close();
  }

  // Appends one unmasked text frame (RFC 6455, as a server sends it). Beast writes one message per
  // operation, each with its own completion; a burst of ticks written here costs a copy each.
  void writeTextFrame(std::string_view payload) {
    if (error_) return;
    unsigned char header[10] = {0x81};
    std::size_t headerSize = 2;
    const auto size = payload.size();
    if (size < 126) {
      header[1] = static_cast<unsigned char>(size);
    } else if (size <= 0xffff) {
      header[1] = 126;
      header[2] = static_cast<unsigned char>(size >> 8);
      header[3] = static_cast<unsigned char>(size);
      headerSize = 4;
    } else {
      header[1] = 127;
      for (int i = 0; i < 8; ++i) header[2 + i] = static_cast<unsigned char>(size >> (56 - 8 * i));
      headerSize = 10;
    }
    filling_.insert(filling_.end(), header, header + headerSize);
    filling_.insert(filling_.end(), payload.begin(), payload.end());
    flush();
  }

  template <class Buffers, class Handler>
  auto async_read_some(const Buffers& buffers, Handler&& handler) {
    return next_.async_read_some(buffers, std::forward<Handler>(handler));
  }

  template <class Buffers, class Handler>
  auto async_write_some(const Buffers& buffers, Handler&& handler) {
    return asio::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto completion, const Buffers& data) {
          beast::error_code error = error_;
          std::size_t size = 0;
          if (!error) {
            size = asio::buffer_size(data);
            auto offset = filling_.size();
            filling_.resize(offset + size);
            asio::buffer_copy(asio::buffer(filling_.data() + offset, size), data);
            flush();
          }
          auto executor = asio::get_associated_executor(completion, get_executor());
          asio::post(executor, beast::bind_front_handler(std::move(completion), error, size));
        },
        handler, buffers);
  }

 private:
  void flush() {
    if (writing_ || filling_.empty()) return;
    std::swap(flushing_, filling_);
    writing_ = true;
    asio::async_write(next_, asio::buffer(flushing_),
                      [this, owner = owner_.lock()](beast::error_code error, std::size_t) {
                        writing_ = false;
                        flushing_.clear();
                        if (error) {
                          error_ = error;
                          filling_.clear();
                        } else {
                          flush();
                        }
                        if (closing_ && !writing_) beast::get_lowest_layer(next_).close();
                      });
  }

  NextLayer next_;
  std::vector<char> filling_;
  std::vector<char> flushing_;
  bool writing_ = false;
  bool closing_ = false;
  beast::error_code error_;
  std::weak_ptr<void> owner_;
};

// The closing handshake ends with the connection itself: once the close frames are exchanged and
// the frames written behind have left, the TCP connection is closed, without TLS's own closing
// exchange. That exchange would read the TLS stream beside a read Beast may still have under way,
// and two reads at once on one stream abort the simulator; the client has what it needs from the
// close frame.
template <class NextLayer>
void teardown(beast::role_type, WriteBehindStream<NextLayer>& stream, beast::error_code& error) {
  stream.closeWhenFlushed();
  error = {};
}

template <class NextLayer, class Handler>
void async_teardown(beast::role_type, WriteBehindStream<NextLayer>& stream, Handler&& handler) {
  stream.closeWhenFlushed();
  auto executor = asio::get_associated_executor(handler, stream.get_executor());
  asio::post(executor,
             beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code{}));
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Impl> {
  using TlsStream = beast::ssl_stream<beast::tcp_stream>;
  using Socket = websocket::stream<WriteBehindStream<TlsStream>>;

  struct Peer {
    Peer(tcp::socket socket, ssl::context& context) : ws(std::move(socket), context) {}
    TlsStream& tls() { return ws.next_layer().next_layer(); }
    Socket ws;
    ConnectionId id = 0;
  };

  Impl(asio::io_context& context, const TlsIdentity& identity, ServerHandler& serverHandler)
      : io(context), handler(serverHandler), acceptor(context) {
    tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls.use_certificate_chain(asio::buffer(identity.certificatePem));
    tls.use_private_key(asio::buffer(identity.privateKeyPem), ssl::context::pem);
    SSL_CTX_set_alpn_select_cb(tls.native_handle(), selectAlpn, nullptr);
  }

  asio::io_context& io;
  ssl::context tls{ssl::context::tls_server};
  ServerHandler& handler;
  tcp::acceptor acceptor;
  bool stopped = false;
  std::set<std::shared_ptr<Peer>> peers;
  std::map<ConnectionId, std::shared_ptr<Peer>> sockets;

  asio::awaitable<void> acceptLoop() {
    auto self = shared_from_this();
    while (!stopped) {
      tcp::socket socket(io);
      boost::system::error_code error;
      try {
        socket = co_await acceptor.async_accept(asio::use_awaitable);
      } catch (const boost::system::system_error& e) {
        error = e.code();
      }
      if (stopped || error == asio::error::operation_aborted) co_return;
      if (error) {
        // Out of descriptors and the like: wait a moment rather than spin or give up.
        asio::steady_timer pause(io, 50ms);
        co_await pause.async_wait(asio::use_awaitable);
        continue;
      }
      socket.set_option(tcp::no_delay(true), error);
      auto peer = std::make_shared<Peer>(std::move(socket), tls);
      peer->ws.next_layer().setOwner(peer);
      peers.insert(peer);
      asio::co_spawn(io, serve(peer), asio::detached);
    }
  }

  asio::awaitable<void> serve(std::shared_ptr<Peer> peer) {
    auto self = shared_from_this();
    auto& transport = beast::get_lowest_layer(peer->ws);
    // HTTP goes straight over TLS; only WebSocket frames go through the write-behind layer.
    auto& stream = peer->tls();
    try {
      transport.expires_after(30s);
      co_await stream.async_handshake(ssl::stream_base::server, asio::use_awaitable);
      beast::flat_buffer buffer;
      for (;;) {
        transport.expires_after(120s);
        http::request_parser<http::string_body> parser;
        parser.header_limit(kMaxHeaderBytes);
        parser.body_limit(kMaxRequestBody);
        co_await http::async_read(stream, buffer, parser, asio::use_awaitable);
        auto request = parser.release();
        if (websocket::is_upgrade(request)) {
          co_await upgrade(peer, std::move(request));
          break;
        }
        auto response = answer(request);
        co_await http::async_write(stream, response, asio::use_awaitable);
        if (!response.keep_alive()) {
          transport.expires_after(5s);
          co_await stream.async_shutdown(asio::use_awaitable);
          break;
        }
      }
    } catch (const boost::system::system_error&) {
      // The peer went away, sent garbage or was cut: its connection just ends.
    } catch (const std::exception& e) {
      platform::logError(std::string("simulator: a connection failed: ") + e.what());
    }
    finish(peer);
  }

  http::response<http::string_body> answer(const http::request<http::string_body>& request) {
    RestRequest rest;
    rest.method = std::string(request.method_string());
    rest.target = std::string(request.target());
    for (const auto& field : request) {
      rest.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    rest.body = request.body();
    RestResponse reply;
    try {
      reply = handler.rest(rest);
    } catch (const std::exception& e) {
      platform::logError(std::string("simulator: a REST request failed: ") + e.what());
      reply = {
          500,
          R"({"errors":[{"status":500,"code":"InternalError","message":"Internal server error"}]})"};
    }
    http::response<http::string_body> response;
    response.version(request.version());
    response.result(static_cast<unsigned>(reply.status));
    response.set(http::field::server, kServerName);
    if (!reply.body.empty()) response.set(http::field::content_type, "application/json");
    if (reply.retryAfterSeconds) {
      response.set(http::field::retry_after, std::to_string(*reply.retryAfterSeconds));
    }
    response.keep_alive(request.keep_alive());
    response.body() = std::move(reply.body);
    response.prepare_payload();
    return response;
  }

  asio::awaitable<void> upgrade(std::shared_ptr<Peer> peer,
                                http::request<http::string_body> request) {
    auto& transport = beast::get_lowest_layer(peer->ws);
    UpgradeVerdict verdict = handler.upgrade(request.target());
    if (verdict.status != 101) {
      http::response<http::string_body> refusal;
      refusal.version(request.version());
      refusal.result(static_cast<unsigned>(verdict.status));
      refusal.set(http::field::server, kServerName);
      refusal.set(http::field::content_type, "application/json");
      refusal.keep_alive(false);
      refusal.body() = std::move(verdict.body);
      refusal.prepare_payload();
      co_await http::async_write(peer->tls(), refusal, asio::use_awaitable);
      transport.expires_after(5s);
      co_await peer->tls().async_shutdown(asio::use_awaitable);
      co_return;
    }

    // WebSocket timeouts take over from the stream's: idle connections stay (the broker's own
    // idle rule lives in the exchange, in simulated time).
    transport.expires_never();
    peer->ws.set_option(
        websocket::stream_base::timeout{30s, websocket::stream_base::none(), false});
    peer->ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, kServerName);
    }));
    peer->ws.read_message_max(kMaxFrameBytes);
    co_await peer->ws.async_accept(request, asio::use_awaitable);
    peer->id = handler.opened(verdict);
    sockets[peer->id] = peer;

    beast::flat_buffer frames;
    for (;;) {
      co_await peer->ws.async_read(frames, asio::use_awaitable);
      std::string text = beast::buffers_to_string(frames.data());
      frames.consume(frames.size());
      try {
        handler.frame(peer->id, text);
      } catch (const std::exception& e) {
        platform::logError(std::string("simulator: a frame could not be handled: ") + e.what());
      }
    }
  }

  void finish(const std::shared_ptr<Peer>& peer) {
    peers.erase(peer);
    if (peer->id == 0) return;
    if (auto it = sockets.find(peer->id); it != sockets.end() && it->second == peer) {
      sockets.erase(it);
    }
    handler.closed(peer->id);
  }

  void send(ConnectionId id, std::string_view frame) {
    auto it = sockets.find(id);
    if (it == sockets.end()) return;
    auto& layer = it->second->ws.next_layer();
    if (layer.pending() + frame.size() > kMaxQueuedBytes) {
      platform::logWarning("simulator: a client that stopped reading was cut");
      auto peer = it->second;
      cut(peer);
      return;
    }
    layer.writeTextFrame(frame);
  }

  // `peer` must not be the map's own entry: the entry goes first.
  void cut(const std::shared_ptr<Peer>& peer) {
    sockets.erase(peer->id);
    beast::get_lowest_layer(peer->ws).close();
  }

  void drop(ConnectionId id, DropKind kind) {
    auto it = sockets.find(id);
    if (it == sockets.end()) return;
    auto peer = it->second;
    sockets.erase(it);
    if (kind == DropKind::Abrupt) {
      cut(peer);
      return;
    }
    // The close frame follows whatever frames are already buffered.
    peer->ws.async_close(websocket::close_code::going_away,
                         [peer](beast::error_code) { beast::get_lowest_layer(peer->ws).close(); });
  }

  void stop() {
    stopped = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (const auto& peer : peers) beast::get_lowest_layer(peer->ws).close();
    sockets.clear();
  }
};

Server::Server(asio::io_context& io, const TlsIdentity& identity, ServerHandler& handler)
    : impl_(std::make_shared<Impl>(io, identity, handler)) {}

Server::~Server() = default;

std::uint16_t Server::listen(std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  boost::system::error_code error;
  impl_->acceptor.open(endpoint.protocol(), error);
  if (!error) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    throw Error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.message());
  }
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  return impl_->acceptor.local_endpoint().port();
}

void Server::stop() { impl_->stop(); }

void Server::send(ConnectionId connection, std::string frame) { impl_->send(connection, frame); }

void Server::drop(ConnectionId connection, DropKind kind) { impl_->drop(connection, kind); }

}  // namespace nalvor::sim
