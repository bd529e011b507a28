#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace nalvor::platform {

// Events of one socket, all delivered on the core's event loop, one at a time. A socket that cannot
// be opened reports an error and then a close; an open socket that ends reports a close, which may
// be preceded by an error.
struct WebSocketHandlers {
  std::function<void()> onOpen;
  std::function<void(std::string_view text)> onMessage;
  std::function<void(const std::string& error)> onError;
  std::function<void()> onClose;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;
  virtual bool isOpen() const = 0;
  // Writes one text frame (queued in order); does nothing unless open.
  virtual void send(std::string text) = 0;
  // Ends the socket. No handler is called after this returns.
  virtual void close() = 0;
};

class WebSocketFactory {
 public:
  virtual ~WebSocketFactory() = default;
  // Starts opening a socket to `url`. Throws nalvor::Error for an address it refuses outright
  // (anything but a well-formed wss address); no socket exists then and no event follows.
  virtual std::shared_ptr<WebSocket> open(const std::string& url, WebSocketHandlers handlers) = 0;
};

}  // namespace nalvor::platform
