#pragma once
#include <curl/curl.h>

#include <boost/asio/io_context.hpp>
#include <functional>

namespace nalvor::net {

// A socket libcurl uses, watched through Asio's reactor. The sockets of libcurl's connections are
// opened and closed here, at libcurl's request (`open`, `close`), so that Asio never closes one
// under libcurl: a watch that ends only cancels its waits (`cancel`). Sockets libcurl made itself
// (a resolver's wake-up pair) are let go by `stop` instead. One implementation per system: a
// descriptor on POSIX, a Winsock socket on Windows (whose release, needed to let a socket go,
// Wine does not have).
class SocketWatch {
 public:
  using Ready = std::function<void(bool ok)>;
  SocketWatch(boost::asio::io_context& io, curl_socket_t socket);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  void waitReadable(Ready ready);
  void waitWritable(Ready ready);
  // Cancels the waits (their handlers get ok = false).
  void cancel();
  // Cancels the waits and lets the socket go, open.
  void stop();
  // Cancels the waits and closes the socket.
  void close();

  // A new socket for a connection, as libcurl asks for one; CURL_SOCKET_BAD when none is made.
  static curl_socket_t open(int family, int type, int protocol);
  // Closes a socket that no watch holds.
  static void closeUnwatched(curl_socket_t socket);

  // What the socket is ready for now, of what is `wanted` (CURL_POLL_*), as CURL_CSELECT_* bits.
  static int readyNow(curl_socket_t socket, int wanted);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace nalvor::net
