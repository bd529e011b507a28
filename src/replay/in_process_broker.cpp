/*
 * Connects client and simulated exchange by direct calls one way and posted handlers the other.
 * Http and Sockets pass requests into the exchange, which writes back through send and drop. These
 * find the socket by connection id and post the delivery on the loop, so the loop must run for the
 * client to hear anything.
 */
#include "replay/in_process_broker.h"

#include <boost/asio/post.hpp>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace nalvor::replay {

namespace asio = boost::asio;

namespace {

// The path and query of an address ("/trading/v1/options/ws/demo?otp=..."), without its scheme
// and host.
std::string targetOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  auto path = url.find('/', scheme + 3);
  return path == std::string_view::npos ? std::string("/") : std::string(url.substr(path));
}

}  // namespace

class InProcessBroker::Socket final : public platform::WebSocket {
 public:
  Socket(InProcessBroker& broker, platform::WebSocketHandlers h)
      : broker(broker), handlers(std::move(h)) {}

  bool isOpen() const override { return open; }
  void send(std::string text) override {
    if (open) broker.exchange_.handleFrame(id, text);
  }
  void close() override {
    // Set even before the socket is open, so that a pending upgrade is abandoned. A close by the
    // client does not call onClose.
    closedByClient = true;
    if (!open) return;
    open = false;
    broker.connections_.erase(id);
    broker.exchange_.connectionClosed(id);
  }

  InProcessBroker& broker;
  platform::WebSocketHandlers handlers;
  sim::ConnectionId id = 0;
  bool open = false;
  bool closedByClient = false;
};

InProcessBroker::InProcessBroker(asio::io_context& io, sim::ExchangeOptions options)
    : io_(io), exchange_(std::move(options), *this) {}

InProcessBroker::~InProcessBroker() = default;

void InProcessBroker::Http::request(platform::HttpRequest request, Callback done) {
  sim::RestRequest rest{request.method, targetOf(request.url), std::move(request.headers),
                        request.body.value_or(std::string())};
  auto answer = broker_.exchange_.handleRest(rest);
  platform::HttpResponse response{answer.status, std::move(answer.body), std::nullopt};
  if (answer.retryAfterSeconds)
    response.retryAfter = std::chrono::seconds(*answer.retryAfterSeconds);
  // Posted so that done never runs inside request, although the answer is already known.
  asio::post(broker_.io_, [done = std::move(done), response = std::move(response)]() mutable {
    done(platform::HttpResult{std::move(response), {}});
  });
}

std::shared_ptr<platform::WebSocket> InProcessBroker::Sockets::open(
    const std::string& url, platform::WebSocketHandlers handlers) {
  if (!url.starts_with("wss://")) throw Error("not a WebSocket address");
  auto socket = std::make_shared<Socket>(broker_, std::move(handlers));
  // The upgrade is answered on the loop, as a handshake would be.
  asio::post(broker_.io_,
             [&broker = broker_, weak = std::weak_ptr(socket), target = targetOf(url)] {
               auto socket = weak.lock();
               if (!socket || socket->closedByClient) return;
               auto verdict = broker.exchange_.authorizeUpgrade(target);
               if (verdict.status != 101) {
                 if (socket->handlers.onError) {
                   socket->handlers.onError("the upgrade was refused with HTTP " +
                                            std::to_string(verdict.status));
                 }
                 // onError may have called close, so the flag is checked again.
                 if (socket->handlers.onClose && !socket->closedByClient)
                   socket->handlers.onClose();
                 return;
               }
               socket->id = broker.exchange_.openConnection(verdict);
               socket->open = true;
               // Registered before onOpen, because the client may send from there and the
               // exchange's reply is looked up in this map.
               broker.connections_[socket->id] = socket;
               if (socket->handlers.onOpen) socket->handlers.onOpen();
             });
  return socket;
}

void InProcessBroker::send(sim::ConnectionId connection, std::string frame) {
  auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  asio::post(io_, [weak = found->second, frame = std::move(frame)] {
    auto socket = weak.lock();
    // Checked again on delivery, as the socket may have closed since the frame was posted.
    if (socket && socket->open && socket->handlers.onMessage) socket->handlers.onMessage(frame);
  });
}

void InProcessBroker::drop(sim::ConnectionId connection, sim::DropKind) {
  auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  auto weak = found->second;
  // Removed at once, so later frames are discarded, while open stays true until the posted handler
  // runs: frames posted before the drop still arrive, ahead of onClose.
  connections_.erase(found);
  asio::post(io_, [weak] {
    auto socket = weak.lock();
    if (!socket || !socket->open) return;
    socket->open = false;
    if (socket->handlers.onClose) socket->handlers.onClose();
  });
}

}  // namespace nalvor::replay
