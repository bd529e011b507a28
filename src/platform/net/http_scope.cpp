#include "platform/net/http_scope.h"

#include "nalvor/build_config.h"
#include "platform/log.h"
#include "platform/net/url.h"

namespace nalvor::net {

namespace {
constexpr std::uint16_t kHttpsPort = 443;
constexpr const char* kPrimaryApiHost = "api.deriv.com";
}  // namespace

HttpScope::HttpScope(std::vector<HttpScopePattern> patterns) : patterns_(std::move(patterns)) {
  for (auto& pattern : patterns_) pattern.host = normalizeHost(pattern.host);
}

HttpScope HttpScope::broker() {
  return HttpScope({{kPrimaryApiHost, kHttpsPort}, {build::kBrokerHost, build::kBrokerPort}});
}

bool HttpScope::allows(std::string_view url) const {
  auto parsed = parseUrl(url, kHttpsPort);
  if (!parsed || parsed->scheme != "https") return false;
  for (const auto& pattern : patterns_) {
    if (parsed->host == pattern.host && parsed->port == pattern.port) return true;
  }
  return false;
}

// A refused address is quoted back whole, except a one-time credential it may carry.
std::string HttpScope::refusal(std::string_view url) {
  return "url not allowed on the configured scope: " + platform::redactSecrets(url);
}

}  // namespace nalvor::net
