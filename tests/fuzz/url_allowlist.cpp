// The outbound-HTTP allowlist on any text. Oracle: an allowed address is https, carries nothing a
// parser could read two ways, and its authority is one of the broker hosts (case-insensitive, one
// trailing dot) with no port or the pattern's port.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/http_scope.h"
#include "platform/net/url.h"

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

bool authorityMatches(std::string_view authority, const nalvor::net::HttpScopePattern& pattern) {
  auto text = lower(authority);
  std::string port;
  if (auto colon = text.rfind(':'); colon != std::string::npos) {
    port = text.substr(colon + 1);
    text.resize(colon);
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (std::stoi(port) != pattern.port) return false;
  } else if (pattern.port != 443) {
    return false;
  }
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text == pattern.host;
}

bool plausiblyAllowed(std::string_view url, const nalvor::net::HttpScope& scope) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f || c == '\\') return false;
  }
  if (lower(url.substr(0, 8)) != "https://") return false;
  auto rest = url.substr(8);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos ||
      authority.find('%') != std::string_view::npos) {
    return false;
  }
  return std::any_of(scope.patterns().begin(), scope.patterns().end(),
                     [&](const auto& pattern) { return authorityMatches(authority, pattern); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto scope = nalvor::net::HttpScope::broker();
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  if (scope.allows(url) && !plausiblyAllowed(url, scope)) __builtin_trap();
  (void)nalvor::net::parseUrl(url, 443);
  (void)nalvor::net::HttpScope::refusal(url);
  return 0;
}
