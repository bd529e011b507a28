/*
 * Turns Windows-style proxy settings into the proxy address and the comma-separated bypass list
 * that libcurl takes. The server text is either one address or a list per scheme; the bypass
 * entries are translated one by one, and wildcards that libcurl cannot express are dropped.
 */
#include <sstream>
#include <vector>

#include "platform/net/system_proxy.h"

namespace nalvor::net {
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Blank items are dropped, so doubled or trailing separators do no harm.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) {
    if (auto item = trimmed(part); !item.empty()) parts.push_back(item);
  }
  return parts;
}

// "10.*" and "192.168.*" as the CIDR ranges libcurl matches; nothing for another pattern.
std::optional<std::string> addressRange(const std::string& pattern) {
  if (!pattern.ends_with(".*")) return std::nullopt;
  auto octets = split(pattern.substr(0, pattern.size() - 2), '.');
  if (octets.empty() || octets.size() > 3) return std::nullopt;
  for (const auto& octet : octets) {
    // The length and digit tests come first, so std::stoi cannot throw or overflow.
    if (octet.size() > 3 || octet.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(octet) > 255)
      return std::nullopt;
  }
  std::string range;
  for (std::size_t i = 0; i < 4; ++i)
    range += (i ? "." : "") + (i < octets.size() ? octets[i] : "0");
  return range + "/" + std::to_string(8 * octets.size());
}

}  // namespace

// Gives nothing when the proxy is off or no usable address is found; the bypass list may be empty.
std::optional<SystemProxy> internetSettingsProxy(bool enabled, const std::string& server,
                                                 const std::string& override) {
  if (!enabled) return std::nullopt;
  std::string proxy;
  if (server.find('=') == std::string::npos) {
    proxy = trimmed(server);
  } else {
    std::string http;
    for (const auto& entry : split(server, ';')) {
      const auto equals = entry.find('=');
      if (equals == std::string::npos) continue;
      const auto scheme = trimmed(entry.substr(0, equals));
      const auto address = trimmed(entry.substr(equals + 1));
      if (scheme == "https") proxy = address;
      if (scheme == "http") http = address;
    }
    // "http=a:80;https=b:81" gives b:81, while "http=a:80" alone gives a:80. Entries for other
    // schemes are ignored.
    if (proxy.empty()) proxy = http;
  }
  if (proxy.empty()) return std::nullopt;

  std::string noProxy;
  auto add = [&](const std::string& item) { noProxy += (noProxy.empty() ? "" : ",") + item; };
  for (const auto& entry : split(override, ';')) {
    if (entry == "<local>") {
      // Hosts named without a dot; libcurl has no pattern for those, so the loopback names.
      add("localhost");
      add("127.0.0.1");
      add("::1");
    } else if (entry == "*") {
      add("*");
    } else if (auto range = addressRange(entry)) {
      add(*range);
    } else if (entry.starts_with("*.") && entry.find('*', 1) == std::string::npos) {
      // "*.example.com" becomes "example.com", so the bare name bypasses the proxy as well.
      add(entry.substr(2));  // libcurl matches a name's subdomains too
    } else if (entry.find('*') == std::string::npos) {
      add(entry);
    }
    // Other wildcards have no libcurl form and are left out.
  }
  return SystemProxy{proxy, noProxy};
}

}  // namespace nalvor::net
