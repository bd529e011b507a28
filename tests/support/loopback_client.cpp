/*
 * Makes Boost.Asio's asynchronous operations look synchronous: each call starts an operation and
 * drives a private io_context until it completes or a deadline passes. The one-shot functions
 * build a connection, use it and drop it. WsClient keeps one in Impl, and open() must succeed
 * before frames are sent or read. In Messages mode a self-renewing read fills a queue that take()
 * searches, and it advances only while some method runs the loop. In Raw mode countFrames reads
 * beneath the WebSocket layer instead.
 */
#include "loopback_client.h"

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <functional>
#include <stdexcept>

namespace nalvor::simtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the loop until `done` is set; throws if that takes longer than `timeout`.
void await(asio::io_context& io, const bool& done, std::chrono::milliseconds timeout,
           const char* what) {
  auto deadline = Clock::now() + timeout;
  while (!done) {
    // A loop that ran out of work stays stopped and would return at once without running new
    // handlers, so it must be restarted.
    if (io.stopped()) io.restart();
    // Zero also comes back when the loop merely ran out of work, so the clock has to confirm the
    // timeout.
    if (io.run_one_until(deadline) == 0 && Clock::now() >= deadline) {
      throw std::runtime_error(std::string("timed out: ") + what);
    }
  }
}

// Starts one asynchronous step with a handler that records its error, and waits for it.
template <class Start>
void step(asio::io_context& io, const char* what, Start start,
          std::chrono::milliseconds timeout = 5s) {
  bool done = false;
  beast::error_code error;
  // The trailing pack swallows whatever follows the error, such as an endpoint after a connect or
  // a byte count after a write, so one handler fits all steps.
  start([&](beast::error_code e, auto&&...) {
    error = e;
    done = true;
  });
  await(io, done, timeout, what);
  if (error) throw beast::system_error(error, what);
}

// A write to a peer that may hang up before it has read everything: being cut off is an answer.
template <class Start>
void writeCutShort(asio::io_context& io, Start start) {
  try {
    step(io, "write", start);
  } catch (const beast::system_error&) {
    // What the peer answered before it cut the connection is read next.
  }
}

// Everything the peer sends until it closes or `timeout` passes, after a write that may have left
// the loop stopped for want of work.
template <class Stream>
std::string readUntilClosed(asio::io_context& io, Stream& stream,
                            std::chrono::milliseconds timeout) {
  std::string received;
  bool done = false;
  std::array<char, 4096> chunk{};
  // The function refers to itself and to these locals by reference, so the loop must be run only
  // within this scope. Bytes are appended before the error is looked at, so none that came with it
  // are lost.
  std::function<void()> readMore = [&] {
    stream.async_read_some(asio::buffer(chunk), [&](beast::error_code error, std::size_t n) {
      received.append(chunk.data(), n);
      if (error) {
        done = true;
      } else {
        readMore();
      }
    });
  };
  readMore();
  // One restart is enough: until `done` is set a read is always pending, so the loop does not run
  // out of work. Reaching the deadline is no failure here, and what has arrived is returned.
  io.restart();
  auto deadline = Clock::now() + timeout;
  while (!done && io.run_one_until(deadline) > 0) {
  }
  return received;
}

ssl::context clientContext(const std::string& caPem) {
  ssl::context context(ssl::context::tls_client);
  context.add_certificate_authority(asio::buffer(caPem));
  context.set_verify_mode(ssl::verify_peer);
  return context;
}

tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

}  // namespace

HttpReply httpsRequest(std::uint16_t port, const std::string& caPem, const std::string& method,
                       const std::string& target, const Headers& headers, const std::string& body) {
  asio::io_context io;
  auto context = clientContext(caPem);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  step(io, "connect", [&](auto handler) {
    beast::get_lowest_layer(stream).async_connect(loopback(port), handler);
  });
  step(io, "TLS handshake",
       [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); });

  http::request<http::string_body> request;
  request.method_string(method);
  request.target(target);
  request.version(11);
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // set() replaces a field of the same name, so a caller can override Host, and of two headers
  // with equal names the last one wins.
  for (const auto& [name, value] : headers) request.set(name, value);
  request.body() = body;
  // Derives Content-Length from the body, so it has to follow the assignment of the body.
  request.prepare_payload();
  step(io, "write", [&](auto handler) { http::async_write(stream, request, handler); });

  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  step(io, "read", [&](auto handler) { http::async_read(stream, buffer, response, handler); });

  HttpReply reply;
  reply.status = static_cast<int>(response.result_int());
  reply.body = response.body();
  // A header the server repeats appears here once per occurrence.
  for (const auto& field : response) {
    reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return reply;
}

// State of one connection. `io` and `context` are declared before `ws` because the stream uses
// both: members are destroyed in reverse order, so the stream goes first.
struct WsClient::Impl {
  explicit Impl(const std::string& caPem) : context(clientContext(caPem)) {}

  asio::io_context io;
  ssl::context context;
  std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> ws;
  websocket::response_type upgradeResponse;
  beast::flat_buffer buffer;
  std::deque<std::string> frames;
  bool over = false;
  std::vector<unsigned char> raw;  // bytes of a frame split across reads

  // Keeps a single read outstanding: the handler queues the message and starts the next read. Any
  // error, a close by the peer included, sets `over` and ends the chain.
  void readNext() {
    ws->async_read(buffer, [this](beast::error_code error, std::size_t) {
      if (error) {
        over = true;
        return;
      }
      frames.push_back(beast::buffers_to_string(buffer.data()));
      // async_read appends to the buffer, so without this the next message would begin with the
      // text of the previous one.
      buffer.consume(buffer.size());
      readNext();
    });
  }

  // Runs the loop until a queued frame satisfies `match` (taken out) or the time is up.
  std::optional<std::string> take(const std::function<bool(const std::string&)>& match,
                                  std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    // Kept across turns of the loop, so each queued frame is tested once and only new arrivals are
    // examined. With A, B and C queued and a match on C, index 2 is erased while A and B stay in
    // order.
    std::size_t checked = 0;
    for (;;) {
      for (; checked < frames.size(); ++checked) {
        if (match(frames[checked])) {
          std::string frame = std::move(frames[checked]);
          frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(checked));
          return frame;
        }
      }
      // Tested after the queue is searched, so frames that arrived before the connection ended can
      // still be taken, even with a timeout of zero.
      if (over || Clock::now() >= deadline) return std::nullopt;
      if (io.stopped()) io.restart();
      io.run_one_until(deadline);
    }
  }
};

WsClient::WsClient(const std::string& caPem) : impl_(std::make_unique<Impl>(caPem)) {}

WsClient::~WsClient() = default;

int WsClient::open(std::uint16_t port, const std::string& target, Reading reading) {
  auto& impl = *impl_;
  impl.ws.emplace(impl.io, impl.context);
  impl.ws->next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
  step(impl.io, "connect", [&](auto handler) {
    beast::get_lowest_layer(*impl.ws).async_connect(loopback(port), handler);
  });
  // Sends small frames at once instead of letting TCP gather them. The option needs an open
  // socket, hence its place after the connect.
  beast::get_lowest_layer(*impl.ws).socket().set_option(tcp::no_delay(true));
  step(impl.io, "TLS handshake", [&](auto handler) {
    impl.ws->next_layer().async_handshake(ssl::stream_base::client, handler);
  });
  // step() would throw on every error, but a declined upgrade is a result here: a server answering
  // 403 makes this return 403, with the body kept in `upgradeResponse`.
  bool done = false;
  beast::error_code error;
  impl.ws->async_handshake(impl.upgradeResponse, "127.0.0.1:" + std::to_string(port), target,
                           [&](beast::error_code e) {
                             error = e;
                             done = true;
                           });
  await(impl.io, done, 5s, "WebSocket upgrade");
  if (error == websocket::error::upgrade_declined) {
    return static_cast<int>(impl.upgradeResponse.result_int());
  }
  if (error) throw beast::system_error(error, "WebSocket upgrade");
  // Raw mode starts no read, since a pending one would take bytes that countFrames has to see.
  if (reading == Reading::Messages) impl.readNext();
  return 101;
}

int WsClient::open(const std::string& url, Reading reading) {
  const std::string prefix = "wss://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) throw std::runtime_error("not a loopback wss address: " + url);
  auto slash = url.find('/', prefix.size());
  auto port = static_cast<std::uint16_t>(std::stoi(url.substr(prefix.size(), slash)));
  return open(port, url.substr(slash), reading);
}

// Meaningful only after open() has returned a status other than 101.
std::string WsClient::refusalBody() const { return impl_->upgradeResponse.body(); }

void WsClient::send(const std::string& text) {
  auto& impl = *impl_;
  impl.ws->text(true);
  // Returns once the write completes. Frames that arrive meanwhile are queued by the pending read.
  step(impl.io, "write", [&](auto handler) { impl.ws->async_write(asio::buffer(text), handler); });
}

void WsClient::sendBinary(const std::string& bytes) {
  auto& impl = *impl_;
  impl.ws->binary(true);
  step(impl.io, "write", [&](auto handler) { impl.ws->async_write(asio::buffer(bytes), handler); });
  // The message type is a setting of the stream that outlasts the write, so it is put back to
  // text.
  impl.ws->text(true);
}

std::optional<std::string> WsClient::receive(std::chrono::milliseconds timeout) {
  return impl_->take([](const std::string&) { return true; }, timeout);
}

Json WsClient::next(std::chrono::milliseconds timeout) {
  auto frame = receive(timeout);
  if (!frame) throw std::runtime_error("no frame arrived");
  return Json::parse(*frame);
}

Json WsClient::nextOfType(const std::string& msgType, std::chrono::milliseconds timeout) {
  auto frame = impl_->take(
      [&](const std::string& text) {
        // With exceptions switched off, text that is not JSON gives a discarded value, which is
        // not an object, so such a frame just stays queued.
        auto message = Json::parse(text, nullptr, false);
        return message.is_object() && message.value("msg_type", "") == msgType;
      },
      timeout);
  if (!frame) throw std::runtime_error("no " + msgType + " frame arrived");
  return Json::parse(*frame);
}

// The queue is searched from its oldest frame, so `req_id` should be one that no frame still
// queued carries; otherwise that older frame is returned as the reply.
Json WsClient::call(const Json& request, std::chrono::milliseconds timeout) {
  send(request);
  auto reqId = request.at("req_id");
  auto frame = impl_->take(
      [&](const std::string& text) {
        auto message = Json::parse(text, nullptr, false);
        // contains() comes first because operator[] on a missing key would insert a null.
        return message.is_object() && message.contains("req_id") && message["req_id"] == reqId;
      },
      timeout);
  if (!frame) throw std::runtime_error("no reply to " + request.dump());
  return Json::parse(*frame);
}

// Takes frames already queued as well as new ones. Each receive gets only the time left: after a
// frame at 50 ms of a 200 ms span, at most 150 ms remain. A remainder under one millisecond
// truncates to zero and ends the loop.
std::vector<Json> WsClient::drain(std::chrono::milliseconds span) {
  std::vector<Json> frames;
  auto deadline = Clock::now() + span;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    auto frame = receive(left);
    if (!frame) break;
    frames.push_back(Json::parse(*frame));
  }
  return frames;
}

std::size_t WsClient::countFrames(std::size_t count, std::chrono::milliseconds timeout) {
  auto& impl = *impl_;
  auto deadline = Clock::now() + timeout;
  std::size_t frames = 0;
  std::size_t payloadBytes = 0;
  std::array<unsigned char, 65536> chunk{};
  while (frames < count) {
    std::size_t got = 0;
    bool done = false;
    beast::error_code error;
    // Reads decrypted bytes from the TLS layer. They need not line up with frames, so an
    // unfinished tail waits in `raw`, also between calls.
    impl.ws->next_layer().async_read_some(asio::buffer(chunk),
                                          [&](beast::error_code e, std::size_t n) {
                                            error = e;
                                            got = n;
                                            done = true;
                                          });
    await(impl.io, done,
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), "frames");
    if (error) throw beast::system_error(error, "reading frames");
    impl.raw.insert(impl.raw.end(), chunk.begin(),
                    chunk.begin() + static_cast<std::ptrdiff_t>(got));
    // Server frames are unmasked: two header bytes, then a 16- or 64-bit length when marked so.
    std::size_t at = 0;
    while (impl.raw.size() - at >= 2) {
      // The low seven bits hold the length up to 125; 126 and 127 announce 2 or 8 further bytes,
      // highest first. The bytes 0x81 0x7e 0x01 0x00 give a header of 4 and a length of 256, so
      // the frame takes 260 bytes.
      std::size_t length = impl.raw[at + 1] & 0x7f;
      std::size_t header = 2;
      if (length == 126 || length == 127) {
        header += length == 126 ? 2 : 8;
        if (impl.raw.size() - at < header) break;
        length = 0;
        for (std::size_t i = 2; i < header; ++i) length = (length << 8) | impl.raw[at + i];
      }
      // `at` still points to the start of this frame, so its header is parsed again once more
      // bytes are in.
      if (impl.raw.size() - at < header + length) break;
      at += header + length;
      payloadBytes += length;
      // The opcode is not looked at, so control frames count too. One read may complete more
      // frames than asked for, and their payload is included in the result.
      ++frames;
    }
    impl.raw.erase(impl.raw.begin(), impl.raw.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return payloadBytes;
}

// Frames that arrive during the wait are queued and can still be received. `over` is set only by
// the message reader, so after a Raw open this stays false.
bool WsClient::ended(std::chrono::milliseconds wait) {
  auto& impl = *impl_;
  auto deadline = Clock::now() + wait;
  while (!impl.over) {
    if (impl.io.stopped()) impl.io.restart();
    if (impl.io.run_one_until(deadline) == 0 && Clock::now() >= deadline) break;
  }
  return impl.over;
}

std::string rawTcp(std::uint16_t port, const std::string& bytes,
                   std::chrono::milliseconds timeout) {
  asio::io_context io;
  tcp::socket socket(io);
  step(io, "connect", [&](auto handler) { socket.async_connect(loopback(port), handler); });
  // A failed connect throws, while a write cut off by the server still leads on to reading its
  // answer.
  writeCutShort(io, [&](auto handler) { asio::async_write(socket, asio::buffer(bytes), handler); });
  return readUntilClosed(io, socket, timeout);
}

std::string rawTls(std::uint16_t port, const std::string& caPem, const std::string& bytes,
                   std::chrono::milliseconds timeout) {
  asio::io_context io;
  auto context = clientContext(caPem);
  beast::ssl_stream<beast::tcp_stream> stream(io, context);
  step(io, "connect", [&](auto handler) {
    beast::get_lowest_layer(stream).async_connect(loopback(port), handler);
  });
  step(io, "TLS handshake",
       [&](auto handler) { stream.async_handshake(ssl::stream_base::client, handler); });
  writeCutShort(io, [&](auto handler) { asio::async_write(stream, asio::buffer(bytes), handler); });
  // Reading through the TLS stream returns the decrypted bytes, not the records on the wire.
  return readUntilClosed(io, stream, timeout);
}

}  // namespace nalvor::simtest
