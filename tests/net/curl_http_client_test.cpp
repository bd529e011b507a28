#include "platform/net/curl_http_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tls_peers.h"

namespace nalvor::net {
namespace {

using namespace testing;
using platform::HttpRequest;
using platform::HttpResult;

constexpr const char* kOrigin = "app://main";

// A loopback HTTPS server whose answers the test writes, and clients that trust it.
class CurlHttpClientTest : public ::testing::Test {
 protected:
  CurlHttpClientTest()
      : noProxies_({{"HTTPS_PROXY", std::nullopt},
                    {"https_proxy", std::nullopt},
                    {"ALL_PROXY", std::nullopt},
                    {"all_proxy", std::nullopt},
                    {"NO_PROXY", std::nullopt},
                    {"no_proxy", std::nullopt}}),
        authority_(makeAuthority("test root", Key::p256)),
        leaf_(issue(authority_, {})),
        profile_(std::make_shared<TlsClientProfile>(authority_.certPem())) {}

  void serve(TlsHttpServer::Respond respond) {
    server_ = std::make_unique<TlsHttpServer>(leaf_, std::move(respond));
  }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(server_->port()) + path;
  }
  std::unique_ptr<CurlHttpClient> client(std::vector<HttpScopePattern> extra = {},
                                         std::filesystem::path jar = {}) {
    extra.push_back({"127.0.0.1", server_->port()});
    return std::make_unique<CurlHttpClient>(io_, profile_, HttpScope(std::move(extra)),
                                            std::move(jar), kOrigin);
  }
  HttpResult fetch(CurlHttpClient& client, HttpRequest request) {
    std::optional<HttpResult> result;
    client.request(std::move(request), [&](HttpResult r) { result = std::move(r); });
    EXPECT_TRUE(runUntil(io_, [&] { return result.has_value(); })) << "no answer";
    return result.value_or(HttpResult{std::nullopt, "no answer"});
  }

  ScopedEnvironment noProxies_;
  boost::asio::io_context io_;
  Identity authority_;
  Identity leaf_;
  std::shared_ptr<TlsClientProfile> profile_;
  std::unique_ptr<TlsHttpServer> server_;
};

TEST_F(CurlHttpClientTest, AnswersCarryStatusAndBodyAndRequestsCarryTheClientsHeaders) {
  serve([](const SeenRequest& request) {
    if (request.target == "/missing") return httpReply(404, "{\"error\":\"none\"}");
    return httpReply(request.method == "POST" ? 201 : 200, "answer to " + request.method);
  });
  auto http = client();

  auto got = fetch(*http, {"GET",
                           url("/trading/v1/options/accounts?app_id=1234"),
                           {{"Authorization", "Bearer tok-123"},
                            {"Deriv-App-ID", "1234"},
                            {"Content-Type", "application/json"}},
                           std::nullopt});
  ASSERT_TRUE(got.response) << got.error;
  EXPECT_EQ(got.response->status, 200);
  EXPECT_EQ(got.response->body, "answer to GET");

  got = fetch(*http, {"POST",
                      url("/trading/v1/options/accounts/DOT1/otp"),
                      {{"Authorization", "Bearer tok-123"}, {"Deriv-App-ID", "1234"}},
                      std::nullopt});
  ASSERT_TRUE(got.response) << got.error;
  EXPECT_EQ(got.response->status, 201);
  EXPECT_EQ(got.response->body, "answer to POST");

  got = fetch(*http, {"GET", url("/missing"), {}, std::nullopt});
  ASSERT_TRUE(got.response) << got.error;
  EXPECT_EQ(got.response->status, 404);
  EXPECT_EQ(got.response->body, "{\"error\":\"none\"}");

  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 3u);
  const auto& get = seen[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.target, "/trading/v1/options/accounts?app_id=1234");
  EXPECT_EQ(get.header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(get.header("Deriv-App-ID"), "1234");
  EXPECT_EQ(get.header("Content-Type"), "application/json");
  const auto& post = seen[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.header("Content-Length"), "0");
  EXPECT_EQ(post.header("Content-Type"), std::nullopt);
  EXPECT_EQ(post.body, "");
  for (const auto& request : seen) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.header("Accept"), "*/*");
    EXPECT_EQ(request.count("Accept"), 1);
    EXPECT_EQ(request.header("User-Agent"), "Nalvor Software/6.3.0");
    EXPECT_EQ(request.header("Origin"), kOrigin);
    EXPECT_EQ(request.header("Expect"), std::nullopt);
  }
}

TEST_F(CurlHttpClientTest, CookiesAreSentBackAndOutliveTheClient) {
  serve([](const SeenRequest& request) {
    if (request.target == "/login") {
      return httpReply(200, "", {"Set-Cookie: session=abc123; Max-Age=3600; Path=/"});
    }
    return httpReply(200, request.header("Cookie").value_or("no cookie"));
  });
  TempDir dir;
  auto jar = dir.path() / "state" / "cookies.txt";
  {
    auto first = client({}, jar);
    fetch(*first, {"GET", url("/login"), {}, std::nullopt});
    auto again = fetch(*first, {"GET", url("/whoami"), {}, std::nullopt});
    ASSERT_TRUE(again.response) << again.error;
    EXPECT_EQ(again.response->body, "session=abc123");
  }
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(jar).permissions() & perms::all,
            perms::owner_read | perms::owner_write);
  auto next = fetch(*client({}, jar), {"GET", url("/whoami"), {}, std::nullopt});
  ASSERT_TRUE(next.response) << next.error;
  EXPECT_EQ(next.response->body, "session=abc123");

  auto elsewhere =
      fetch(*client({}, dir.path() / "other.txt"), {"GET", url("/whoami"), {}, std::nullopt});
  ASSERT_TRUE(elsewhere.response) << elsewhere.error;
  EXPECT_EQ(elsewhere.response->body, "no cookie");
}

TEST_F(CurlHttpClientTest, FollowsTenRedirectsInARowButNotEleven) {
  serve([](const SeenRequest& request) {
    int left = std::stoi(request.target.substr(request.target.rfind('/') + 1));
    if (left == 0) return httpReply(200, "arrived");
    return httpReply(302, "", {"Location: /hop/" + std::to_string(left - 1)});
  });
  auto http = client();

  auto ten = fetch(*http, {"GET", url("/hop/10"), {}, std::nullopt});
  ASSERT_TRUE(ten.response) << ten.error;
  EXPECT_EQ(ten.response->status, 200);
  EXPECT_EQ(ten.response->body, "arrived");
  EXPECT_EQ(server_->requests().size(), 11u);

  auto eleven = fetch(*http, {"GET", url("/hop/11"), {}, std::nullopt});
  EXPECT_FALSE(eleven.response);
  EXPECT_EQ(eleven.error, "Maximum (10) redirects followed");
  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 22u);
  EXPECT_EQ(seen.back().target, "/hop/1");
}

TEST_F(CurlHttpClientTest, ARedirectKeepsOrDropsTheBodyAsBrowsersDo) {
  serve([](const SeenRequest& request) {
    if (request.target.starts_with("/moved/")) {
      return httpReply(std::stoi(request.target.substr(7)), "", {"Location: /landing"});
    }
    return httpReply(200, request.method + " " + request.body);
  });
  auto http = client();
  struct Case {
    int status;
    std::string landed;
  };
  for (const auto& c : std::vector<Case>{{301, "GET "},
                                         {302, "GET "},
                                         {303, "GET "},
                                         {307, "POST {\"a\":1}"},
                                         {308, "POST {\"a\":1}"}}) {
    auto got = fetch(*http, {"POST",
                             url("/moved/" + std::to_string(c.status)),
                             {{"Content-Type", "application/json"}},
                             "{\"a\":1}"});
    ASSERT_TRUE(got.response) << got.error;
    EXPECT_EQ(got.response->body, c.landed) << c.status;
  }
}

TEST_F(CurlHttpClientTest, CredentialsDoNotFollowARedirectToAnotherHost) {
  serve([](const SeenRequest& request) {
    auto port = request.header("Host").value_or("");
    port = port.substr(port.find(':') + 1);
    if (request.target == "/elsewhere") {
      return httpReply(302, "", {"Location: https://localhost:" + port + "/landed"});
    }
    if (request.target == "/here") return httpReply(302, "", {"Location: /landed"});
    return httpReply(200, "landed");
  });
  auto http = client({{"localhost", server_->port()}});
  HttpRequest request{"GET",
                      url("/here"),
                      {{"Authorization", "Bearer tok-123"}, {"Deriv-App-ID", "1234"}},
                      std::nullopt};
  auto same = fetch(*http, request);
  request.url = url("/elsewhere");
  auto other = fetch(*http, request);
  ASSERT_TRUE(same.response) << same.error;
  ASSERT_TRUE(other.response) << other.error;

  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(seen[3].header("Host"), "localhost:" + std::to_string(server_->port()));
  EXPECT_EQ(seen[3].header("Authorization"), std::nullopt);
  EXPECT_EQ(seen[3].header("Deriv-App-ID"), "1234");
}

TEST_F(CurlHttpClientTest, AddressesOutsideTheScopeNeverReachTheNetwork) {
  TlsHttpServer outside(leaf_, [](const SeenRequest&) { return httpReply(200, "outside"); });
  auto out = std::to_string(outside.port());
  serve([&](const SeenRequest& request) {
    return httpReply(302, "", {"Location: " + request.target.substr(std::string("/go?").size())});
  });
  auto in = std::to_string(server_->port());
  auto http = client();

  struct Case {
    std::string url;
    std::string quoted;  // the URL as the refusal quotes it
  };
  const std::vector<Case> direct = {
      {"https://127.0.0.1:" + out + "/x", ""},
      {"https://localhost:" + in + "/x", ""},
      {"http://127.0.0.1:" + in + "/x", ""},
      {"https://user@127.0.0.1:" + in + "/x", ""},
      {"https://127.0.0.1:" + out + "/ws?otp=k7Hs9Qx",
       "https://127.0.0.1:" + out + "/ws?otp=<redacted>"},
  };
  for (const auto& c : direct) {
    auto got = fetch(*http, {"GET", c.url, {}, std::nullopt});
    EXPECT_FALSE(got.response) << c.url;
    EXPECT_EQ(got.error,
              "url not allowed on the configured scope: " + (c.quoted.empty() ? c.url : c.quoted));
  }
  EXPECT_EQ(server_->connections(), 0);

  for (const auto& c : direct) {
    auto got = fetch(*http, {"GET", url("/go?" + c.url), {}, std::nullopt});
    EXPECT_FALSE(got.response) << c.url;
    EXPECT_EQ(got.error,
              "url not allowed on the configured scope: " + (c.quoted.empty() ? c.url : c.quoted));
  }
  EXPECT_EQ(server_->requests().size(), direct.size());
  EXPECT_EQ(outside.connections(), 0);
}

TEST_F(CurlHttpClientTest, ProxiesComeFromTheEnvironmentInEitherCase) {
  serve([](const SeenRequest&) { return httpReply(200, "direct"); });
  struct Case {
    ScopedEnvironment::Settings settings;  // "<proxy>" stands for the proxy's address
    bool viaProxy;
  };
  const std::vector<Case> cases = {
      {{{"HTTPS_PROXY", "<proxy>"}}, true},
      {{{"https_proxy", "<proxy>"}}, true},
      {{{"ALL_PROXY", "<proxy>"}}, true},
      {{{"all_proxy", "<proxy>"}}, true},
      {{{"HTTPS_PROXY", "<proxy>"}, {"NO_PROXY", "127.0.0.1"}}, false},
      {{{"https_proxy", "<proxy>"}, {"no_proxy", "localhost,127.0.0.1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.front().first + (c.viaProxy ? "" : " with an exception"));
    RawListener proxy(
        [](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; });
    auto settings = c.settings;
    for (auto& [name, value] : settings) {
      if (value == "<proxy>") value = "http://127.0.0.1:" + std::to_string(proxy.port());
    }
    ScopedEnvironment environment(settings);
    auto before = server_->connections();
    auto got = fetch(*client(), {"GET", url("/x"), {}, std::nullopt});
    if (c.viaProxy) {
      EXPECT_EQ(proxy.received().rfind(
                    "CONNECT 127.0.0.1:" + std::to_string(server_->port()) + " HTTP/1.1\r\n", 0),
                0u);
      EXPECT_FALSE(got.response);
      EXPECT_EQ(server_->connections(), before);
    } else {
      ASSERT_TRUE(got.response) << got.error;
      EXPECT_EQ(got.response->body, "direct");
      EXPECT_FALSE(proxy.connected());
    }
  }
}

// nghttpd speaks nothing but HTTP/2: answers at all mean h2 was negotiated. The requests go out
// together and share the connection.
TEST_F(CurlHttpClientTest, SpeaksHttp2ToAPeerThatOffersIt) {
  TempDir dir;
  writeFile(dir.path() / "accounts.json", "{\"data\":[]}");
  Nghttpd peer(dir.path(), leaf_);
  auto http = std::make_unique<CurlHttpClient>(
      io_, profile_, HttpScope({{"127.0.0.1", peer.port()}}), std::filesystem::path(), kOrigin);
  std::vector<HttpResult> results;
  for (int i = 0; i < 4; ++i) {
    http->request(
        {"GET", "https://127.0.0.1:" + std::to_string(peer.port()) + "/accounts.json", {}, {}},
        [&](HttpResult r) { results.push_back(std::move(r)); });
  }
  ASSERT_TRUE(runUntil(io_, [&] { return results.size() == 4; }));
  for (const auto& result : results) {
    ASSERT_TRUE(result.response) << result.error;
    EXPECT_EQ(result.response->status, 200);
    EXPECT_EQ(result.response->body, "{\"data\":[]}");
  }
}

TEST_F(CurlHttpClientTest, ARequestInFlightFailsWhenTheClientGoes) {
  serve([](const SeenRequest&) { return httpReply(200, ""); });
  RawListener silent([](const std::string&) { return false; });
  auto http = client({{"127.0.0.1", silent.port()}});
  std::optional<HttpResult> result;
  http->request(
      {"GET", "https://127.0.0.1:" + std::to_string(silent.port()) + "/", {}, std::nullopt},
      [&](HttpResult r) { result = std::move(r); });
  ASSERT_TRUE(runUntil(io_, [&] { return silent.connected(); }));
  http.reset();
  ASSERT_TRUE(runUntil(io_, [&] { return result.has_value(); }));
  EXPECT_FALSE(result->response);
  EXPECT_EQ(result->error, "HTTP client shut down");
}

}  // namespace
}  // namespace nalvor::net
