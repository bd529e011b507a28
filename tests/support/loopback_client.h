#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A small synchronous HTTPS and WebSocket client that knows nothing of the simulator's code: the
// tests speak to the simulator over the wire through it, as the terminal would.
namespace nalvor::simtest {

using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

struct HttpReply {
  int status = 0;
  std::string body;
  Headers headers;
  Json json() const { return Json::parse(body); }
};

// One request over a fresh TLS connection to 127.0.0.1:`port`, trusting only `caPem`.
HttpReply httpsRequest(std::uint16_t port, const std::string& caPem, const std::string& method,
                       const std::string& target, const Headers& headers = {},
                       const std::string& body = {});

class WsClient {
 public:
  explicit WsClient(const std::string& caPem);
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Messages: frames are read as WebSocket messages (receive, next, call...). Raw: nothing is
  // read until countFrames, which splits the byte stream itself (for throughput measurements).
  enum class Reading { Messages, Raw };

  // Opens `target` on 127.0.0.1:`port`: 101 once open, otherwise the HTTP status of the refusal
  // (its body in `refusalBody`). Throws on a transport or TLS failure.
  int open(std::uint16_t port, const std::string& target, Reading reading = Reading::Messages);
  // Opens a "wss://127.0.0.1:<port>/..." address as given by the one-time address call.
  int open(const std::string& url, Reading reading = Reading::Messages);
  std::string refusalBody() const;

  void send(const std::string& text);
  void send(const char* text) { send(std::string(text)); }
  void send(const Json& message) { send(message.dump()); }
  void sendBinary(const std::string& bytes);

  // The next frame, or nothing if none comes within `timeout` (or the connection ended).
  std::optional<std::string> receive(std::chrono::milliseconds timeout = 3s);
  // The next frame as JSON; throws if none comes in time.
  Json next(std::chrono::milliseconds timeout = 3s);
  // The first frame of `msgType`, taken out of turn: frames before it stay queued.
  Json nextOfType(const std::string& msgType, std::chrono::milliseconds timeout = 3s);
  // Sends a request and returns the first frame that echoes its `req_id`; others stay queued.
  Json call(const Json& request, std::chrono::milliseconds timeout = 3s);
  // Frames that arrive within `span`, all of them.
  std::vector<Json> drain(std::chrono::milliseconds span);
  // Raw reading: reads until `count` whole server frames have arrived; returns their payload
  // bytes. Throws if they do not all arrive within `timeout`.
  std::size_t countFrames(std::size_t count, std::chrono::milliseconds timeout = 10s);
  // True once the server has ended the connection (reading failed or a close frame came).
  bool ended(std::chrono::milliseconds wait = 0ms);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes raw bytes to 127.0.0.1:`port` over plain TCP, and returns whatever comes back before
// the server closes or `timeout` passes.
std::string rawTcp(std::uint16_t port, const std::string& bytes,
                   std::chrono::milliseconds timeout = 2s);
// The same inside TLS: a peer that completes the handshake, then sends garbage.
std::string rawTls(std::uint16_t port, const std::string& caPem, const std::string& bytes,
                   std::chrono::milliseconds timeout = 2s);

}  // namespace nalvor::simtest
