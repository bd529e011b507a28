/*
 * Plays the remote end of HTTP and WebSocket traffic inside the process. A request is recorded,
 * then either parked in `held` or answered through a handler posted to the event loop. FakeSockets
 * hands its current `framesKept` and `onSend` to the socket it creates, which stays closed until
 * the caller runs accept(). Once the client has closed a socket, the triggers throw.
 */
#include "fake_network.h"

#include <boost/asio/post.hpp>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/error.h"

namespace nalvor::support {

platform::HttpResult answer(long status, std::string body) {
  return platform::HttpResult{platform::HttpResponse{status, std::move(body)}, {}};
}

platform::HttpResult transportFailure(std::string text) {
  return platform::HttpResult{std::nullopt, std::move(text)};
}

void FakeHttp::request(platform::HttpRequest request, Callback done) {
  requests.push_back(request);
  if (holding) {
    // A held request takes no queued answer and issues no address; whoever set `holding` must run
    // the callback.
    held.push_back(std::move(done));
    return;
  }
  // The answer is chosen now, so one queued after this call cannot change it. Posting keeps `done`
  // from running inside request().
  auto result = respond(request);
  boost::asio::post(io_, [done = std::move(done), result] { done(result); });
}

platform::HttpResult FakeHttp::respond(const platform::HttpRequest& request) {
  // The method alone decides: whatever is not a GET counts as an address request.
  auto& queue = request.method == "GET" ? accountAnswers : addressAnswers;
  if (!queue.empty()) {
    auto result = queue.front();
    queue.pop_front();
    return result;
  }
  if (request.method == "GET") {
    return answer(200, R"({"data":[{"account_id":"ROT1","account_type":"real"},)"
                       R"({"account_id":"DOT1","account_type":"demo"}]})");
  }
  ++addressesIssued;
  return answer(200, R"({"data":{"url":")" + address(addressesIssued) + R"("}})");
}

std::string FakeHttp::address(int n) {
  return "wss://broker.test/trading/v1/options/ws/demo?otp=one-time-" + std::to_string(n);
}

void FakeSocket::send(std::string text) {
  if (!open_) {
    ++sendsWhileNotOpen;
    return;
  }
  frames.push_back(std::move(text));
  if (frames.size() > framesKept_) frames.erase(frames.begin());
  if (onSend_) onSend_(frames.back());
}

void FakeSocket::close() {
  // No handler runs for the client's own close.
  open_ = false;
  closedByClient = true;
}

void FakeSocket::accept() {
  if (closedByClient) throw std::logic_error("opening a socket the client closed");
  // Set before onOpen, so the client can send from inside that handler.
  open_ = true;
  handlers.onOpen();
}

void FakeSocket::receive(std::string_view text) {
  if (!open_) throw std::logic_error("a message on a socket that is not open");
  handlers.onMessage(text);
}

void FakeSocket::fail(const std::string& error) {
  if (closedByClient) throw std::logic_error("an error on a socket the client closed");
  // onError still sees the earlier open state; onClose sees the socket closed.
  handlers.onError(error);
  open_ = false;
  handlers.onClose();
}

void FakeSocket::drop() {
  if (closedByClient) throw std::logic_error("dropping a socket the client closed");
  open_ = false;
  handlers.onClose();
}

std::vector<Json> FakeSocket::sentJson() const {
  std::vector<Json> parsed;
  for (const auto& frame : frames) parsed.push_back(Json::parse(frame));
  return parsed;
}

std::shared_ptr<platform::WebSocket> FakeSockets::open(const std::string& url,
                                                       platform::WebSocketHandlers handlers) {
  if (!refusal.empty()) throw Error(refusal + " " + url);
  auto socket = std::make_shared<FakeSocket>(url, std::move(handlers), framesKept, onSend);
  // Recorded before the hook runs, so newest() already returns this socket there.
  created.push_back(socket);
  if (onOpen) onOpen(socket);
  return socket;
}

FakeSocket& FakeSockets::newest() const {
  if (created.empty()) throw std::logic_error("no socket was opened");
  return *created.back();
}

std::vector<std::string> FakeSockets::allFrames() const {
  std::vector<std::string> all;
  // Grouped by socket, not interleaved by time of writing.
  for (const auto& socket : created)
    all.insert(all.end(), socket->frames.begin(), socket->frames.end());
  return all;
}

}  // namespace nalvor::support
