#include "platform/net/http_scope.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "nalvor/build_config.h"
#include "platform/error.h"
#include "platform/net/beast_websocket.h"

namespace nalvor::net {
namespace {

using namespace std::string_literals;

struct Case {
  std::string url;
  bool allowed;
};

HttpScope brokerShaped() { return HttpScope({{"api.deriv.com", 443}, {"api.derivws.com", 443}}); }

TEST(HttpScope, AdmitsOnlyHttpsToAPatternHostOnItsPort) {
  const std::vector<Case> cases = {
      {"https://api.derivws.com/trading/v1/options/accounts?app_id=1234", true},
      {"https://api.derivws.com/trading/v1/options/accounts/DOT9/otp", true},
      {"https://api.deriv.com/anything/at/all?x=1#y", true},
      {"https://api.derivws.com", true},
      {"https://api.derivws.com?app_id=1", true},
      {"https://api.derivws.com#top", true},
      {"HTTPS://API.DerivWS.com/x", true},
      {"https://api.derivws.com./x", true},
      {"https://api.derivws.com:443/x", true},
      // Scheme.
      {"http://api.derivws.com/trading/v1/options/accounts?app_id=1234", false},
      {"wss://api.derivws.com/x", false},
      {"ftp://api.derivws.com/x", false},
      // Ports.
      {"https://api.derivws.com:8443/x", false},
      {"https://api.derivws.com:0/x", false},
      {"https://api.derivws.com:/x", false},
      {"https://api.derivws.com:99999/x", false},
      {"https://api.derivws.com:44a/x", false},
      // Other hosts, look-alikes and hosts hidden elsewhere in the URL.
      {"https://evil.example/trading/v1/options/accounts?app_id=1234", false},
      {"https://api.derivws.com.evil.example/", false},
      {"https://xapi.derivws.com/", false},
      {"https://api.derivws.co/", false},
      {"https://api.derivws.com../x", false},
      {"https://.api.derivws.com/x", false},
      {"https://evil.example/api.derivws.com", false},
      {"https://evil.example/?u=https://api.derivws.com/", false},
      {"https://127.0.0.1/", false},
      {"https://[::1]/", false},
      // User-info, even naming an allowed host on either side.
      {"https://api.derivws.com@evil.example/", false},
      {"https://user:secret@api.derivws.com/", false},
      {"https://api.derivws.com:443@evil.example/", false},
      // Characters parsers read differently.
      {"https://api.derivws.com\\@evil.example/", false},
      {"https://evil.example\\.api.derivws.com/", false},
      {"https://api%2Ederivws.com/", false},
      {"https://api.derivws%2Ecom/", false},
      {"https://api\xE3\x80\x82"
       "derivws.com/",
       false},
      {" https://api.derivws.com/", false},
      {"https://api.derivws.com/ x", false},
      {"https://api.derivws.com/\tx", false},
      {"https://api.derivws.com/\r\nHost: evil.example", false},
      {"https://api.derivws.com\0.evil.example/"s, false},
      // Not absolute URLs at all.
      {"", false},
      {"garbage", false},
      {"https://", false},
      {"https:///x", false},
      {"https:/api.derivws.com/x", false},
      {"https:api.derivws.com/x", false},
      {"//api.derivws.com/x", false},
      {"api.derivws.com/x", false},
  };
  auto scope = brokerShaped();
  for (const auto& c : cases) {
    EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
  }
}

TEST(HttpScope, AConfiguredPortMustBeNamedAndMatched) {
  const std::vector<Case> cases = {
      {"https://127.0.0.1:8443/trading/v1/options/accounts?app_id=1", true},
      {"https://127.0.0.1/x", false},
      {"https://127.0.0.1:443/x", false},
      {"https://127.0.0.1:8444/x", false},
      {"https://127.1:8443/x", false},
      {"https://localhost:8443/x", false},
      {"http://127.0.0.1:8443/x", false},
  };
  HttpScope scope({{"127.0.0.1", 8443}});
  for (const auto& c : cases) {
    EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
  }
}

TEST(HttpScope, TheBrokerScopeNamesThePrimaryHostAndTheBuildsTradingHost) {
  auto scope = HttpScope::broker();
  ASSERT_EQ(scope.patterns().size(), 2u);
  EXPECT_EQ(scope.patterns()[0].host, "api.deriv.com");
  EXPECT_EQ(scope.patterns()[0].port, 443);
  EXPECT_EQ(scope.patterns()[1].port, build::kBrokerPort);
  auto trading = "https://"s + build::kBrokerHost + ":" + std::to_string(build::kBrokerPort) +
                 "/trading/v1/options/accounts?app_id=1";
  EXPECT_TRUE(scope.allows(trading));
  EXPECT_TRUE(scope.allows("https://api.deriv.com/"));
  EXPECT_FALSE(scope.allows("https://api.deriv.com:8443/"));
}

TEST(HttpScope, TheRefusalQuotesTheUrlButNeverAOneTimeCredential) {
  EXPECT_EQ(HttpScope::refusal("http://api.derivws.com/trading/v1/options/accounts?app_id=1"),
            "url not allowed on the configured scope: "
            "http://api.derivws.com/trading/v1/options/accounts?app_id=1");
  auto text = HttpScope::refusal("https://evil.example/ws?otp=s3cr3t-one-time");
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_NE(text.find("https://evil.example/ws?otp="), std::string::npos) << text;
}

// The WebSocket client refuses an address before any socket exists, so nothing is reported.
TEST(WebSocketAddress, AnythingButAWellFormedWssAddressIsRefusedOutright) {
  struct Refused {
    std::string url;
    std::string message;
  };
  const std::vector<Refused> cases = {
      {"ws://api.derivws.com/trading/v1/options/ws/demo?otp=k7Hs9Qx",
       "WebSocket address refused: only wss is allowed"},
      {"https://api.derivws.com/trading/v1/options/ws/demo?otp=k7Hs9Qx",
       "WebSocket address refused: only wss is allowed"},
      {"wss://api.derivws.com/ws demo?otp=k7Hs9Qx",
       "WebSocket address refused: not a well-formed address"},
      {"wss://user@api.derivws.com/ws?otp=k7Hs9Qx",
       "WebSocket address refused: not a well-formed address"},
      {"k7Hs9Qx", "WebSocket address refused: not a well-formed address"},
      {"", "WebSocket address refused: not a well-formed address"},
  };
  boost::asio::io_context io;
  BeastWebSocketFactory factory(io, std::make_shared<TlsClientProfile>(), "app://main");
  for (const auto& c : cases) {
    int events = 0;
    platform::WebSocketHandlers handlers{[&] { ++events; }, [&](std::string_view) { ++events; },
                                         [&](const std::string&) { ++events; }, [&] { ++events; }};
    try {
      factory.open(c.url, handlers);
      ADD_FAILURE() << "opened " << c.url;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.url;
    }
    io.run();
    io.restart();
    EXPECT_EQ(events, 0) << c.url;
  }
}

}  // namespace
}  // namespace nalvor::net
