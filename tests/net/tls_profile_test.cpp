#include "platform/net/tls_profile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/net/beast_websocket.h"
#include "platform/net/curl_http_client.h"
#include "tls_peers.h"

namespace nalvor::net {
namespace {

using namespace testing;

struct Outcome {
  bool done = false;
  std::optional<platform::HttpResult> http;
  std::vector<std::string> wsEvents;
};

platform::HttpResult fetchOnce(const std::shared_ptr<const TlsClientProfile>& profile,
                               HttpScope scope, const std::string& url) {
  boost::asio::io_context io;
  CurlHttpClient client(io, profile, std::move(scope), {}, "app://main");
  std::optional<platform::HttpResult> result;
  client.request({"GET", url, {}, std::nullopt}, [&](platform::HttpResult r) { result = r; });
  if (!runUntil(io, [&] { return result.has_value(); })) return {std::nullopt, "no answer"};
  return *result;
}

// The socket's events, in order: "open", "error: <text>", "close".
std::vector<std::string> openSocketOnce(const std::shared_ptr<const TlsClientProfile>& profile,
                                        const std::string& url) {
  boost::asio::io_context io;
  BeastWebSocketFactory factory(io, profile, "app://main");
  std::vector<std::string> events;
  bool closed = false;
  auto socket =
      factory.open(url, {[&] { events.push_back("open"); }, [&](std::string_view) {},
                         [&](const std::string& error) { events.push_back("error: " + error); },
                         [&] {
                           events.push_back("close");
                           closed = true;
                         }});
  if (!runUntil(io, [&] { return closed; })) events.push_back("no close");
  return events;
}

const std::vector<std::uint16_t> kSuites = {0x1302, 0x1301, 0x1303, 0xC02C, 0xC02B,
                                            0xCCA9, 0xC030, 0xC02F, 0xCCA8};
const std::vector<std::uint16_t> kGroups = {0x001d, 0x0017, 0x0018};
const std::vector<std::uint16_t> kSchemes = {0x0503, 0x0403, 0x0807, 0x0806, 0x0805,
                                             0x0804, 0x0601, 0x0501, 0x0401};

std::vector<std::uint16_t> withoutSignallingSuites(std::vector<std::uint16_t> suites) {
  std::erase(suites, 0x00FF);  // the renegotiation-info signal OpenSSL adds
  return suites;
}

TEST(TlsClientProfile, BothClientsOfferExactlyTheProfile) {
  auto profile = std::make_shared<TlsClientProfile>();
  {
    RawListener peer(holdsClientHello);
    auto url = "https://localhost:" + std::to_string(peer.port()) + "/";
    fetchOnce(profile, HttpScope({{"localhost", peer.port()}}), url);
    auto hello = parseClientHello(peer.received());
    ASSERT_TRUE(hello) << "no ClientHello from the HTTP client";
    EXPECT_EQ(withoutSignallingSuites(hello->ciphers), kSuites);
    EXPECT_EQ(hello->versions, (std::vector<std::uint16_t>{0x0304, 0x0303}));
    EXPECT_EQ(hello->groups, kGroups);
    EXPECT_EQ(hello->signatureSchemes, kSchemes);
    EXPECT_EQ(hello->alpn, (std::vector<std::string>{"h2", "http/1.1"}));
    EXPECT_EQ(hello->serverName, "localhost");
  }
  {
    RawListener peer(holdsClientHello);
    openSocketOnce(profile, "wss://localhost:" + std::to_string(peer.port()) + "/ws?otp=x");
    auto hello = parseClientHello(peer.received());
    ASSERT_TRUE(hello) << "no ClientHello from the WebSocket client";
    EXPECT_EQ(withoutSignallingSuites(hello->ciphers), kSuites);
    EXPECT_EQ(hello->versions, (std::vector<std::uint16_t>{0x0304, 0x0303}));
    EXPECT_EQ(hello->groups, kGroups);
    EXPECT_EQ(hello->signatureSchemes, kSchemes);
    EXPECT_EQ(hello->serverName, "localhost");
  }
}

// Real peers (openssl s_server) judged by both clients. The test authorities are trusted through
// the programmatic extra anchors; the untrusted one is planted where OpenSSL's default store
// would look, which must make no difference.
TEST(TlsClientProfile, OnlyConformingPeersAreAccepted) {
  TempDir dir;
  writeFile(dir.path() / "hello.txt", "hello from the peer\n");
  auto p256 = makeAuthority("test root P-256", Key::p256);
  auto p384 = makeAuthority("test root P-384", Key::p384, {"SHA384"});
  auto ed25519 = makeAuthority("test root Ed25519", Key::ed25519);
  auto rsa = makeAuthority("test root RSA", Key::rsa2048);
  auto p521 = makeAuthority("test root P-521", Key::p521, {"SHA512"});
  auto stranger = makeAuthority("untrusted root", Key::p256);
  auto profile = std::make_shared<TlsClientProfile>(
      p256.certPem() + p384.certPem() + ed25519.certPem() + rsa.certPem() + p521.certPem());
  writeFile(dir.path() / "stranger.pem", stranger.certPem());

  struct Case {
    std::string name;
    const Identity& authority;
    LeafOptions leaf;
    std::vector<std::string> serverArguments;
    // Empty when accepted; otherwise what each client's error must say.
    std::string httpRefusal;
    std::string wsRefusal;
  };
  const std::vector<std::string> weakServer = {"-cipher", "DEFAULT@SECLEVEL=0"};
  const std::vector<Case> cases = {
      {"TLS 1.3, P-256 chain", p256, {}, {}, "", ""},
      {"TLS 1.2 only, RSA chain", rsa, {.key = Key::rsa2048}, {"-tls1_2"}, "", ""},
      {"P-384 authority signing with SHA-384", p384, {.signing = {"SHA384"}}, {}, "", ""},
      {"Ed25519 authority", ed25519, {.signing = {nullptr}}, {}, "", ""},
      {"RSA-PSS signature", rsa, {.signing = {"SHA256", true}}, {}, "", ""},
      {"CBC suites only",
       rsa,
       {.key = Key::rsa2048},
       {"-no_tls1_3", "-cipher", "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA"},
       "handshake failure",
       "handshake failure"},
      {"TLS 1.1 only",
       rsa,
       {.key = Key::rsa2048},
       {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"},
       "protocol version",
       "protocol version"},
      {"untrusted authority",
       stranger,
       {},
       {},
       "unable to get local issuer certificate",
       "unable to get local issuer certificate"},
      {"wrong host name",
       p256,
       {.subjectAltNames = "DNS:elsewhere.example"},
       {},
       "no alternative certificate subject name matches",
       "IP address mismatch"},
      {"expired certificate",
       p256,
       {.validFrom = std::chrono::hours(-48), .validTo = std::chrono::hours(-24)},
       {},
       "certificate has expired",
       "certificate has expired"},
      {"RSA key of 1024 bits",
       rsa,
       {.key = Key::rsa1024},
       weakServer,
       "key too weak",
       "key too weak"},
      {"SHA-1 signature", rsa, {.signing = {"SHA1"}}, weakServer, "too weak", "too weak"},
      {"ECDSA signature by a P-521 key",
       p521,
       {.signing = {"SHA512"}},
       {},
       "Cannot find certificate signature algorithm",
       "Cannot find certificate signature algorithm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto leaf = issue(c.authority, c.leaf);
    OpensslServer server(dir.path(), leaf, c.serverArguments);
    auto port = std::to_string(server.port());
    ScopedEnvironment systemStore(
        {{"SSL_CERT_FILE", (dir.path() / "stranger.pem").string()}, {"SSL_CERT_DIR", dir.path()}});

    auto http = fetchOnce(profile, HttpScope({{"127.0.0.1", server.port()}}),
                          "https://127.0.0.1:" + port + "/hello.txt");
    if (c.httpRefusal.empty()) {
      ASSERT_TRUE(http.response) << http.error;
      EXPECT_EQ(http.response->status, 200);
      EXPECT_EQ(http.response->body, "hello from the peer\n");
    } else {
      EXPECT_FALSE(http.response);
      EXPECT_NE(http.error.find(c.httpRefusal), std::string::npos) << http.error;
    }

    // s_server speaks no WebSocket: a peer the profile accepts fails only at the upgrade.
    auto events = openSocketOnce(profile, "wss://127.0.0.1:" + port + "/hello.txt?otp=k7Hs9Qx");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "close");
    if (c.wsRefusal.empty()) {
      EXPECT_EQ(events[0].rfind("error: WebSocket handshake", 0), 0u) << events[0];
    } else {
      EXPECT_EQ(events[0].rfind("error: WebSocket TLS handshake failed", 0), 0u) << events[0];
      EXPECT_NE(events[0].find(c.wsRefusal), std::string::npos) << events[0];
    }
    EXPECT_EQ(events[0].find("k7Hs9Qx"), std::string::npos) << events[0];
  }
}

TEST(TlsClientProfile, ExtraAnchorsThatAreNotCertificatesStopTheStart) {
  for (const std::string pem :
       {"not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}) {
    try {
      TlsClientProfile profile(pem);
      ADD_FAILURE() << "accepted " << pem;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("installing the TLS provider failed: ", 0), 0u)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace nalvor::net
