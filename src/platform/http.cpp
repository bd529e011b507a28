#include "platform/http.h"

#include "platform/async.h"
#include "platform/error.h"

namespace nalvor::platform {

boost::asio::awaitable<HttpResponse> fetch(HttpClient& client, HttpRequest request) {
  Promise<HttpResponse> answer;
  client.request(std::move(request), [answer](HttpResult result) mutable {
    if (result.response) {
      answer.resolve(std::move(*result.response));
    } else {
      answer.reject(std::make_exception_ptr(Error(result.error)));
    }
  });
  co_return co_await answer.wait();
}

}  // namespace nalvor::platform
