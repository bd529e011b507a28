#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <mutex>
#include <thread>

#include "platform/net/beast_websocket.h"
#include "tls_peers.h"

namespace nalvor::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace testing;

// Many small messages, two of 16-bit lengths and two larger than a read of the socket, so that
// some messages lie across two reads.
std::vector<std::string> burst() {
  std::vector<std::string> messages;
  for (int i = 0; i < 400; ++i) {
    std::string text = "{\"n\":" + std::to_string(i) + "}";
    if (i == 7) text = "fragmented";
    if (i == 100 || i == 101) text = std::string(70000 + static_cast<std::size_t>(i), 'x');
    if (i == 200) text = std::string(1000, 'y');   // a 16-bit length
    if (i == 201) text = std::string(65535, 'z');  // the longest 16-bit length
    messages.push_back(std::move(text));
  }
  return messages;
}

// A wss server on its own thread. "/refuse..." answers the upgrade with 401; "/greet..." sends
// "welcome" twice at once; "/burst..." sends at once the messages of `burst()`, one of them in
// three fragments, with a ping among them; "/ping..." sends a ping with a payload; "/masked..."
// sends a masked frame, which no server may. Then it echoes, except "bye" (it closes properly) and
// "drop" (it cuts the connection without a close frame). It keeps the pongs and the close codes
// it receives.
class EchoServer {
 public:
  struct Handshake {
    std::string target;
    std::string userAgent;
    std::string origin;
    std::string serverName;
  };

  explicit EchoServer(const Identity& identity)
      : context_(ssl::context::tls_server),
        acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    auto cert = identity.certPem();
    auto key = identity.keyPem();
    context_.use_certificate(asio::buffer(cert), ssl::context::pem);
    context_.use_private_key(asio::buffer(key), ssl::context::pem);
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoServer() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::vector<Handshake> handshakes() const {
    std::lock_guard lock(mutex_);
    return handshakes_;
  }
  int cleanCloses() const {
    std::lock_guard lock(mutex_);
    return cleanCloses_;
  }
  std::vector<std::string> pongs() const {
    std::lock_guard lock(mutex_);
    return pongs_;
  }
  std::vector<int> closeCodes() const {
    std::lock_guard lock(mutex_);
    return closeCodes_;
  }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [error, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (error) co_return;
      asio::co_spawn(io_, session(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> session(tcp::socket socket) {
    auto use = asio::as_tuple(asio::use_awaitable);
    websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), context_);
    if (auto [e] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, use); e) {
      co_return;
    }
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    if (auto [e, n] = co_await http::async_read(ws.next_layer(), buffer, request, use); e)
      co_return;
    const char* name =
        SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
    std::string target(request.target());
    {
      std::lock_guard lock(mutex_);
      handshakes_.push_back({target, std::string(request[http::field::user_agent]),
                             std::string(request[http::field::origin]), name ? name : ""});
    }
    if (target.starts_with("/refuse")) {
      http::response<http::string_body> refusal{http::status::unauthorized, request.version()};
      refusal.body() = "no";
      refusal.prepare_payload();
      co_await http::async_write(ws.next_layer(), refusal, use);
      co_return;
    }
    if (auto [e] = co_await ws.async_accept(request, use); e) co_return;
    ws.text(true);
    ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      std::lock_guard lock(mutex_);
      if (kind == websocket::frame_type::pong) pongs_.emplace_back(payload);
    });
    if (target.starts_with("/ping")) co_await ws.async_ping("are you there", use);
    if (target.starts_with("/masked")) {
      static constexpr char kMasked[] = "\x81\x81\0\0\0\0x";
      co_await asio::async_write(ws.next_layer(), asio::buffer(kMasked, sizeof kMasked - 1), use);
    }
    if (target.starts_with("/greet")) {
      co_await ws.async_write(asio::buffer(std::string("welcome")), use);
      co_await ws.async_write(asio::buffer(std::string("welcome")), use);
    }
    if (target.starts_with("/burst")) {
      const auto messages = burst();
      for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i == 7) {
          // Fragments of their own: a message whose last frame has not come is not taken early.
          const auto& text = messages[i];
          co_await ws.async_write_some(false, asio::buffer(text.substr(0, 1)), use);
          co_await ws.async_write_some(false, asio::buffer(text.substr(1, 2)), use);
          co_await ws.async_write_some(true, asio::buffer(text.substr(3)), use);
          continue;
        }
        if (i == 150) co_await ws.async_ping({}, use);
        co_await ws.async_write(asio::buffer(messages[i]), use);
      }
    }
    for (;;) {
      beast::flat_buffer message;
      auto [e, n] = co_await ws.async_read(message, use);
      if (e) {
        // The close frame was read even when the TLS closing after it failed.
        std::lock_guard lock(mutex_);
        if (e == websocket::error::closed) ++cleanCloses_;
        if (ws.reason().code != websocket::close_code::none)
          closeCodes_.push_back(ws.reason().code);
      }
      if (e) co_return;
      auto text = beast::buffers_to_string(message.data());
      if (text == "bye") {
        co_await ws.async_close(websocket::close_code::normal, use);
        co_return;
      }
      if (text == "drop") {
        beast::get_lowest_layer(ws).close();
        co_return;
      }
      co_await ws.async_write(asio::buffer(text), use);
    }
  }

  asio::io_context io_;
  ssl::context context_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<Handshake> handshakes_;
  int cleanCloses_ = 0;
  std::vector<std::string> pongs_;
  std::vector<int> closeCodes_;
};

class WebSocketTest : public ::testing::Test {
 protected:
  WebSocketTest()
      : authority_(makeAuthority("test root", Key::p256)),
        leaf_(issue(authority_, {})),
        server_(leaf_),
        factory_(io_, std::make_shared<TlsClientProfile>(authority_.certPem()), "app://main") {}

  std::string url(const std::string& path) const {
    return "wss://localhost:" + std::to_string(server_.port()) + path;
  }
  // Opens a socket that writes its events into `events_`.
  std::shared_ptr<platform::WebSocket> open(const std::string& address) {
    return factory_.open(
        address,
        {[this] { events_.push_back("open"); },
         [this](std::string_view text) { events_.push_back("message: " + std::string(text)); },
         [this](const std::string& error) { events_.push_back("error: " + error); },
         [this] { events_.push_back("close"); }});
  }
  bool waitForEvents(std::size_t count) {
    return runUntil(io_, [&] { return events_.size() >= count; });
  }

  boost::asio::io_context io_;
  Identity authority_;
  Identity leaf_;
  EchoServer server_;
  BeastWebSocketFactory factory_;
  std::vector<std::string> events_;
};

TEST_F(WebSocketTest, OpensExchangesTextFramesInOrderAndClosesWithoutAWord) {
  auto socket = open(url("/trading/v1/options/ws/demo?otp=k7Hs9Qx"));
  EXPECT_FALSE(socket->isOpen());
  socket->send("too early");
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_TRUE(socket->isOpen());
  for (auto text : {"{\"ping\":1}", "two", "three"}) socket->send(text);
  ASSERT_TRUE(waitForEvents(4));
  EXPECT_EQ(events_, (std::vector<std::string>{"open", "message: {\"ping\":1}", "message: two",
                                               "message: three"}));

  auto handshakes = server_.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].target, "/trading/v1/options/ws/demo?otp=k7Hs9Qx");
  EXPECT_EQ(handshakes[0].userAgent, "Nalvor Software/6.3.0");
  EXPECT_EQ(handshakes[0].origin, "app://main");
  EXPECT_EQ(handshakes[0].serverName, "localhost");

  socket->close();
  EXPECT_FALSE(socket->isOpen());
  ASSERT_TRUE(runUntil(io_, [&] { return server_.cleanCloses() == 1; }));
  EXPECT_EQ(server_.closeCodes(), std::vector<int>{1000});
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(events_.size(), 4u);
}

TEST_F(WebSocketTest, ABurstOfFramesArrivesWholeAndInOrderAndTheSocketGoesOn) {
  auto socket = open(url("/burst"));
  const auto sent = burst();
  ASSERT_TRUE(waitForEvents(1 + sent.size()));
  std::vector<std::string> expected{"open"};
  for (const auto& text : sent) expected.push_back("message: " + text);
  EXPECT_EQ(events_, expected);
  // The ping was answered and the reading goes on.
  socket->send("after");
  ASSERT_TRUE(waitForEvents(2 + sent.size()));
  EXPECT_EQ(events_.back(), "message: after");
  EXPECT_TRUE(socket->isOpen());
}

TEST_F(WebSocketTest, ASocketThePeerEndsReportsItsCloseAfterAnyError) {
  struct Case {
    std::string last;
    bool error;
  };
  for (const auto& c : std::vector<Case>{{"bye", false}, {"drop", true}}) {
    SCOPED_TRACE(c.last);
    events_.clear();
    auto socket = open(url("/ws?otp=k7Hs9Qx"));
    ASSERT_TRUE(waitForEvents(1));
    socket->send(c.last);
    ASSERT_TRUE(runUntil(io_, [&] { return events_.back() == "close"; }));
    EXPECT_FALSE(socket->isOpen());
    ASSERT_EQ(events_.size(), c.error ? 3u : 2u);
    EXPECT_EQ(events_[0], "open");
    if (c.error) {
      EXPECT_EQ(events_[1].rfind("error: WebSocket connection lost: ", 0), 0u) << events_[1];
    }
    socket->send("after the end");
    io_.run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(events_.back(), "close");
  }
}

TEST_F(WebSocketTest, AnswersAPingWithItsPayloadAndGoesOn) {
  auto socket = open(url("/ping?otp=k7Hs9Qx"));
  ASSERT_TRUE(runUntil(io_, [&] { return !server_.pongs().empty(); }));
  EXPECT_EQ(server_.pongs(), std::vector<std::string>{"are you there"});
  socket->send("still here");
  ASSERT_TRUE(waitForEvents(2));
  EXPECT_EQ(events_, (std::vector<std::string>{"open", "message: still here"}));
  EXPECT_TRUE(socket->isOpen());
}

// The server hears why (1002, a protocol error), the socket's owner what went wrong.
TEST_F(WebSocketTest, AMaskedFrameFromTheServerFailsTheConnection) {
  auto socket = open(url("/masked?otp=k7Hs9Qx"));
  ASSERT_TRUE(runUntil(io_, [&] { return !events_.empty() && events_.back() == "close"; }));
  EXPECT_EQ(events_, (std::vector<std::string>{
                         "open", "error: WebSocket connection lost: the server sent a masked frame",
                         "close"}));
  EXPECT_FALSE(socket->isOpen());
  ASSERT_TRUE(runUntil(io_, [&] { return !server_.closeCodes().empty(); }));
  EXPECT_EQ(server_.closeCodes(), std::vector<int>{1002});
}

TEST_F(WebSocketTest, ASocketThatCannotOpenReportsAnErrorThenItsClose) {
  tcp::acceptor closed(io_, {asio::ip::make_address("127.0.0.1"), 0});
  auto deadPort = std::to_string(closed.local_endpoint().port());
  closed.close();
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {url("/refuse/demo?otp=k7Hs9Qx"), "error: WebSocket handshake refused: HTTP 401"},
      {"wss://127.0.0.1:" + deadPort + "/ws?otp=k7Hs9Qx", "error: WebSocket cannot connect: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    events_.clear();
    auto socket = open(c.url);
    ASSERT_TRUE(waitForEvents(2));
    io_.run_for(std::chrono::milliseconds(100));
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].rfind(c.error, 0), 0u) << events_[0];
    EXPECT_EQ(events_[0].find("k7Hs9Qx"), std::string::npos);
    EXPECT_EQ(events_[1], "close");
    EXPECT_FALSE(socket->isOpen());
  }
}

TEST_F(WebSocketTest, NothingIsReportedAfterClose) {
  // Closed while opening.
  auto early = open(url("/ws"));
  early->close();
  io_.run_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(server_.handshakes().empty());

  // Closed by its own message handler, with more messages already on their way.
  std::vector<std::string> seen;
  std::shared_ptr<platform::WebSocket> socket;
  socket =
      factory_.open(url("/greet"), {[] {},
                                    [&](std::string_view text) {
                                      seen.emplace_back(text);
                                      socket->close();
                                    },
                                    [&](const std::string& e) { seen.push_back("error " + e); },
                                    [&] { seen.push_back("close"); }});
  ASSERT_TRUE(runUntil(io_, [&] { return !seen.empty(); }));
  ASSERT_TRUE(runUntil(io_, [&] { return server_.cleanCloses() == 1; }));
  io_.run_for(std::chrono::milliseconds(200));
  EXPECT_EQ(seen, std::vector<std::string>{"welcome"});
}

}  // namespace
}  // namespace nalvor::net
