#pragma once
#include <optional>
#include <string>

namespace nalvor::net {

// A proxy the system's settings name, as libcurl takes it.
struct SystemProxy {
  std::string proxy;    // CURLOPT_PROXY: "host:port" or "scheme://host:port"
  std::string noProxy;  // CURLOPT_NOPROXY: names, suffixes and CIDR ranges, comma-separated
  bool operator==(const SystemProxy&) const = default;
};

// The proxy of the system's own settings, beside the environment variables that libcurl reads
// itself (HTTPS_PROXY, ALL_PROXY, NO_PROXY), which come first. On Windows: the Internet Settings'
// ProxyEnable, ProxyServer and ProxyOverride; on Linux nothing beyond the environment.
std::optional<SystemProxy> systemProxy();

// The Windows Internet Settings' values in libcurl's terms. `server` is "host:port" for every
// scheme or "http=host:port;https=host:port;..." per scheme, of which the HTTPS one (else the
// HTTP one) is used; `override` is ProxyOverride's ';'-separated list, where "<local>" names hosts
// without a dot, "*.example.com" a domain and "10.*" an address range. Nothing when no proxy is
// enabled or named.
std::optional<SystemProxy> internetSettingsProxy(bool enabled, const std::string& server,
                                                 const std::string& override);

}  // namespace nalvor::net
