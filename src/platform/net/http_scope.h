#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nalvor::net {

// One allow pattern: https, this host, this port, any path, query and fragment.
struct HttpScopePattern {
  std::string host;
  std::uint16_t port = 443;
};

// The outbound-HTTP allowlist. A URL is allowed when it is https, names a pattern's host
// (case-insensitively, one trailing dot ignored) and reaches that pattern's port, explicitly or by
// default. Anything a parser could read two ways (user-info, percent-encoded or look-alike hosts,
// backslashes, spaces, control characters) is refused.
class HttpScope {
 public:
  explicit HttpScope(std::vector<HttpScopePattern> patterns);

  // The broker's two patterns: the primary API host, then the trading host of the build.
  static HttpScope broker();

  bool allows(std::string_view url) const;
  const std::vector<HttpScopePattern>& patterns() const { return patterns_; }

  // The text a refused request fails with.
  static std::string refusal(std::string_view url);

 private:
  std::vector<HttpScopePattern> patterns_;
};

}  // namespace nalvor::net
