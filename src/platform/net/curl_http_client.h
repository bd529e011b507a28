#pragma once
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/http.h"
#include "platform/net/http_scope.h"
#include "platform/net/tls_profile.h"

namespace nalvor::net {

// The outbound HTTPS facility: libcurl's multi interface driven by the core's event loop, so
// requests share connections, HTTP/2 and one cookie store, and every answer arrives on that loop.
//
// Each URL, and each redirect target before it is followed, is checked against `scope` before
// any traffic; at most 10 redirects are followed. Requests carry Accept "*/*", the program's own
// User-Agent and an Origin header naming `origin`; a POST without a body carries Content-Length 0
// and no Content-Type. Cookies persist in the file `cookieJar` between runs (an empty path keeps
// them for this run only). Proxies come from
// HTTPS_PROXY, ALL_PROXY and NO_PROXY (either case), and on Windows, when those name none, from
// the Internet Settings (read when the client is made). There is no time limit of the client's own.
//
// Use it from the event loop's thread only.
class CurlHttpClient final : public platform::HttpClient {
 public:
  CurlHttpClient(boost::asio::io_context& io, std::shared_ptr<const TlsClientProfile> tls,
                 HttpScope scope, const std::filesystem::path& cookieJar, std::string origin);
  // Requests still in flight fail with "HTTP client shut down" (delivered through the loop).
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  void request(platform::HttpRequest request, Callback done) override;

 private:
  struct Engine;
  std::shared_ptr<Engine> engine_;
};

}  // namespace nalvor::net
