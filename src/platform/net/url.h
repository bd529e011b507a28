#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nalvor::net {

// An absolute URL read in the strict form this program accepts from anyone: printable ASCII only,
// no backslash, "scheme://" then a plain authority (host name, IPv4 or bracketed IPv6, optional
// port) with no user-info and no percent-encoding. Everything URL parsers disagree about is
// refused rather than interpreted.
struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case, without a trailing dot; IPv6 keeps its brackets
  std::uint16_t port = 0;
  bool explicitPort = false;
  std::string target;  // path and query as written ("/" when there is no path), no fragment
};

// Empty when `url` is not such a URL; `defaultPort` is the port when the URL names none.
std::optional<ParsedUrl> parseUrl(std::string_view url, std::uint16_t defaultPort);

// Host names compare case-insensitively, after one trailing dot is dropped.
std::string normalizeHost(std::string_view host);

}  // namespace nalvor::net
