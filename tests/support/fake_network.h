#pragma once
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/numbers.h"
#include "platform/websocket.h"

// Fakes of the broker's side of the network, driven by the caller on its event loop, in the
// virtual time of a platform::VirtualClock: the two REST answers of a connect and sockets whose
// events the caller triggers.
namespace nalvor::support {

inline const std::string kFakeRestBase = "https://broker.test";

platform::HttpResult answer(long status, std::string body);
platform::HttpResult transportFailure(std::string text);

// Answers every request on the event loop, as the real client does. The account list and the
// one-time address have default answers (a demo and a real account; a fresh address each time);
// a caller queues other answers, or holds requests to answer them itself.
class FakeHttp final : public platform::HttpClient {
 public:
  explicit FakeHttp(boost::asio::io_context& io) : io_(io) {}

  void request(platform::HttpRequest request, Callback done) override;
  platform::HttpResult respond(const platform::HttpRequest& request);
  // The one-time address issued the n-th time, counting from 1.
  static std::string address(int n);

  std::vector<platform::HttpRequest> requests;
  std::deque<platform::HttpResult> accountAnswers;
  std::deque<platform::HttpResult> addressAnswers;
  int addressesIssued = 0;
  bool holding = false;
  std::vector<Callback> held;

 private:
  boost::asio::io_context& io_;
};

// A socket whose events the caller triggers. It keeps its handlers for its whole life, the way a
// careless implementation might, so that a reference cycle through them would show. Triggering an
// event the real socket could not deliver (a message on a closed socket, opening one the client
// closed) throws std::logic_error: the caller's script is wrong.
class FakeSocket final : public platform::WebSocket {
 public:
  FakeSocket(std::string address, platform::WebSocketHandlers h, std::size_t framesKept,
             std::function<void(const std::string&)> onSend)
      : url(std::move(address)),
        handlers(std::move(h)),
        framesKept_(framesKept),
        onSend_(std::move(onSend)) {}

  bool isOpen() const override { return open_; }
  void send(std::string text) override;
  void close() override;

  void accept();
  void receive(std::string_view text);
  // A socket that cannot be opened, or an open one that ends with an error.
  void fail(const std::string& error);
  void drop();

  std::vector<Json> sentJson() const;

  std::string url;
  platform::WebSocketHandlers handlers;
  // The frames the client wrote while the socket was open, the newest last.
  std::vector<std::string> frames;
  int sendsWhileNotOpen = 0;
  bool closedByClient = false;

 private:
  bool open_ = false;
  std::size_t framesKept_;
  std::function<void(const std::string&)> onSend_;
};

class FakeSockets final : public platform::WebSocketFactory {
 public:
  std::shared_ptr<platform::WebSocket> open(const std::string& url,
                                            platform::WebSocketHandlers handlers) override;

  // The socket opened last.
  FakeSocket& newest() const;
  // Every frame written on the sockets, in the order they were opened.
  std::vector<std::string> allFrames() const;

  std::string refusal;  // when set, every address is refused with this text and the address
  std::vector<std::shared_ptr<FakeSocket>> created;
  // A long run keeps only this many of each socket's newest frames, so its record stays small.
  std::size_t framesKept = std::numeric_limits<std::size_t>::max();
  // Called for each new socket, as the far end would start the handshake.
  std::function<void(const std::shared_ptr<FakeSocket>&)> onOpen;
  // Called for each frame written on an open socket, after it is recorded.
  std::function<void(const std::string&)> onSend;
};

}  // namespace nalvor::support
