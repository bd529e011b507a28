#pragma once
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace nalvor::platform {

struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The answer's Retry-After, in either of its forms, as a wait from now; none when absent.
  std::optional<std::chrono::seconds> retryAfter;
};

// The outcome of one request: an answer (any status), or the client's own error text (no
// connection, TLS, too many redirects, an address outside the allowlist...).
struct HttpResult {
  std::optional<HttpResponse> response;
  std::string error;
};

// The host's outbound HTTPS facility. Every address is checked against the allowlist before any
// traffic. The callback runs once, on the core's event loop.
class HttpClient {
 public:
  using Callback = std::function<void(HttpResult)>;
  virtual ~HttpClient() = default;
  virtual void request(HttpRequest request, Callback done) = 0;
};

// Awaitable form: the answer, or nalvor::Error with the client's error text.
boost::asio::awaitable<HttpResponse> fetch(HttpClient& client, HttpRequest request);

// The same within a time limit on `clock`: a request still unanswered after `limit` fails with
// nalvor::Error("TIMEOUT"), and its answer, should it come later, is dropped. A peer that accepts
// a request and never answers cannot hold up its caller for ever.
boost::asio::awaitable<HttpResponse> fetch(HttpClient& client, HttpRequest request, Clock& clock,
                                           Millis limit);

}  // namespace nalvor::platform
