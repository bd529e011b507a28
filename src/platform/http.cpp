/*
 * Turns the client's callback interface into awaitables. The callback settles a promise that the
 * coroutine waits on; in the timed form a timer competes for the same promise.
 */
#include "platform/http.h"

#include "platform/async.h"
#include "platform/error.h"

namespace nalvor::platform {

namespace {

void ask(HttpClient& client, HttpRequest request, Promise<HttpResponse> answer) {
  // The callback keeps its own copy of the promise, because in the timed form `fetch` may already
  // have ended when the answer arrives.
  client.request(std::move(request), [answer](HttpResult result) mutable {
    if (result.response) {
      answer.resolve(std::move(*result.response));
    } else {
      answer.reject(std::make_exception_ptr(Error(result.error)));
    }
  });
}

}  // namespace

boost::asio::awaitable<HttpResponse> fetch(HttpClient& client, HttpRequest request) {
  Promise<HttpResponse> answer;
  ask(client, std::move(request), answer);
  co_return co_await answer.wait();
}

boost::asio::awaitable<HttpResponse> fetch(HttpClient& client, HttpRequest request, Clock& clock,
                                           Millis limit) {
  Promise<HttpResponse> answer;
  // Whichever comes first settles the answer; the timer ends with this call.
  Timer timeLimit(clock);
  timeLimit.start(limit,
                  [answer]() mutable { answer.reject(std::make_exception_ptr(Error("TIMEOUT"))); });
  ask(client, std::move(request), answer);
  co_return co_await answer.wait();
}

}  // namespace nalvor::platform
