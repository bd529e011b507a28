// WebSocket upgrades a hostile or broken peer might answer with, over real TLS on loopback: the
// client must refuse each one (an error, then the close) and never report the socket open.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "platform/net/beast_websocket.h"
#include "tls_peers.h"

namespace nalvor::net {
namespace {

using namespace testing;

// The answer a real server gives to the key the client sent.
std::string acceptFor(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  unsigned char encoded[64];
  int written = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(written));
}

std::string switching(const std::string& accept, const std::string& extraLines = "") {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         accept + "\r\n" + extraLines + "\r\n";
}

TEST(HostileUpgrade, EveryAnswerButAProperSwitchIsRefused) {
  struct Case {
    const char* peer;
    std::function<std::string(const std::string& key)> answer;
  };
  const std::vector<Case> cases = {
      {"a proper switch (control)",
       [](const std::string& key) { return switching(acceptFor(key)); }},
      {"200 instead of 101",
       [](const std::string& key) {
         return "HTTP/1.1 200 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                acceptFor(key) + "\r\nContent-Length: 0\r\n\r\n";
       }},
      {"no Sec-WebSocket-Accept",
       [](const std::string&) {
         return std::string(
             "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
             "Upgrade\r\n\r\n");
       }},
      {"a wrong Sec-WebSocket-Accept",
       [](const std::string&) { return switching(acceptFor("another key")); }},
      {"no Upgrade header",
       [](const std::string& key) {
         return "HTTP/1.1 101 Switching Protocols\r\nConnection: "
                "Upgrade\r\nSec-WebSocket-Accept: " +
                acceptFor(key) + "\r\n\r\n";
       }},
      {"a subprotocol nobody asked for",
       [](const std::string& key) {
         return switching(acceptFor(key), "Sec-WebSocket-Protocol: chat\r\n");
       }},
      {"an extension nobody offered",
       [](const std::string& key) {
         return switching(acceptFor(key), "Sec-WebSocket-Extensions: permessage-deflate\r\n");
       }},
      {"a redirect",
       [](const std::string&) {
         return std::string(
             "HTTP/1.1 302 Found\r\nLocation: wss://localhost:1/elsewhere\r\nContent-Length: "
             "0\r\n\r\n");
       }},
      {"oversize headers",
       [](const std::string& key) {
         return switching(acceptFor(key), "X-Filler: " + std::string(256 * 1024, 'a') + "\r\n");
       }},
  };

  auto authority = makeAuthority("test root", Key::p256);
  auto leaf = issue(authority, {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    TlsHttpServer server(leaf, [&](const SeenRequest& request) {
      return c.answer(request.header("Sec-WebSocket-Key").value_or(""));
    });
    boost::asio::io_context io;
    BeastWebSocketFactory factory(io, std::make_shared<TlsClientProfile>(authority.certPem()),
                                  "app://main");
    std::vector<std::string> events;
    auto socket = factory.open(
        "wss://localhost:" + std::to_string(server.port()) + "/ws/demo?otp=k7Hs9Qx",
        {[&] { events.push_back("open"); }, [&](std::string_view) { events.push_back("message"); },
         [&](const std::string& error) { events.push_back("error: " + error); },
         [&] { events.push_back("close"); }});
    ASSERT_TRUE(runUntil(io, [&] { return !events.empty() && events.back() == "close"; }));
    ASSERT_FALSE(events.empty());
    if (std::string(c.peer).find("control") != std::string::npos) {
      EXPECT_EQ(events.front(), "open");
      continue;
    }
    EXPECT_EQ(events.size(), 2u) << events.front();
    EXPECT_EQ(events[0].rfind("error: ", 0), 0u) << events[0];
    EXPECT_EQ(events[0].find("k7Hs9Qx"), std::string::npos) << events[0];
    EXPECT_EQ(server.connections(), 1) << "the redirect must not be followed";
  }
}

}  // namespace
}  // namespace nalvor::net
