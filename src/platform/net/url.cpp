#include "platform/net/url.h"

#include <curl/curl.h>

#include <memory>

namespace nalvor::net {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool validScheme(std::string_view scheme) {
  if (scheme.empty() || !isAlpha(scheme.front())) return false;
  for (char c : scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A DNS name or a dotted IPv4 address, with no empty label once one trailing dot is dropped.
bool validName(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (!isAlpha(c) && !isDigit(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

bool validIpv6(std::string_view bracketed) {
  if (bracketed.size() < 4 || bracketed.front() != '[' || bracketed.back() != ']') return false;
  for (char c : bracketed.substr(1, bracketed.size() - 2)) {
    if (!isHex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

std::optional<std::uint16_t> readPort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

struct CurlUrlDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

CurlString curlPart(CURLU* handle, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK) return nullptr;
  return CurlString(text);
}

// libcurl's own parser must read the same host and port: it is the one that decides where a
// request goes, so any disagreement with the reading above refuses the URL.
bool curlAgrees(std::string_view url, const ParsedUrl& parsed) {
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return false;
  std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return false;
  }
  auto host = curlPart(handle.get(), CURLUPART_HOST, 0);
  if (!host || normalizeHost(host.get()) != parsed.host) return false;
  // Schemes libcurl does not speak itself (wss here) have no default port of its own.
  auto port = curlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (port) return readPort(port.get()) == parsed.port;
  return !parsed.explicitPort;
}

}  // namespace

std::string normalizeHost(std::string_view host) {
  std::string result;
  result.reserve(host.size());
  for (char c : host) result.push_back(lower(c));
  if (!result.empty() && result.back() == '.') result.pop_back();
  return result;
}

std::optional<ParsedUrl> parseUrl(std::string_view url, std::uint16_t defaultPort) {
  for (char c : url) {
    if (c <= ' ' || c > '~' || c == '\\') return std::nullopt;
  }
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || !validScheme(url.substr(0, schemeEnd))) {
    return std::nullopt;
  }
  ParsedUrl parsed;
  for (char c : url.substr(0, schemeEnd)) parsed.scheme.push_back(lower(c));

  auto rest = url.substr(schemeEnd + 3);
  auto authorityEnd = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authorityEnd);
  auto remainder =
      authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);

  std::string_view host;
  std::string_view portText;
  bool hasPort = false;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    if (!validIpv6(host)) return std::nullopt;
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    std::string_view name = host;
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (!validName(name)) return std::nullopt;
  }
  parsed.host = normalizeHost(host);
  if (hasPort) {
    auto port = readPort(portText);
    if (!port) return std::nullopt;
    parsed.port = *port;
    parsed.explicitPort = true;
  } else {
    parsed.port = defaultPort;
  }

  auto target = remainder.substr(0, remainder.find('#'));
  parsed.target =
      (target.empty() || target.front() != '/') ? "/" + std::string(target) : std::string(target);
  if (!curlAgrees(url, parsed)) return std::nullopt;
  return parsed;
}

}  // namespace nalvor::net
