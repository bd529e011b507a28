#pragma once
#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <functional>

namespace nalvor::net {

// A socket libcurl opened, watched through Asio's reactor. Asio never owns it: libcurl opens and
// closes it, and tells us first, and `stop` lets it go. One implementation per system: a
// descriptor on POSIX, a Winsock socket on Windows.
class SocketWatch {
 public:
  using Ready = std::function<void(bool ok)>;
  SocketWatch(boost::asio::io_context& io, curl_socket_t socket);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  void waitReadable(Ready ready);
  void waitWritable(Ready ready);
  // Cancels the waits (their handlers get ok = false) and lets the socket go.
  void stop();

  // What the socket is ready for now, of what is `wanted` (CURL_POLL_*), as CURL_CSELECT_* bits.
  static int readyNow(curl_socket_t socket, int wanted);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace nalvor::net
