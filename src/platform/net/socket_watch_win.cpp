// Asio first: it includes Winsock 2 before windows.h can bring the old Winsock in.
#include <boost/asio/ip/tcp.hpp>

#include "platform/net/socket_watch.h"

namespace nalvor::net {

// Windows has no descriptors for Asio to wait on: libcurl's socket is assigned to a socket object
// only to wait on it, and released before libcurl closes it.
struct SocketWatch::Impl {
  explicit Impl(boost::asio::io_context& io) : socket(io) {}
  boost::asio::ip::tcp::socket socket;
};

SocketWatch::SocketWatch(boost::asio::io_context& io, curl_socket_t socket) : impl_(new Impl(io)) {
  // Asio's assign must be told the address family, so the socket itself is asked for it. If the
  // query fails, the socket is taken as IPv4.
  WSAPROTOCOL_INFOW info{};
  int size = sizeof info;
  bool v6 = getsockopt(socket, SOL_SOCKET, SO_PROTOCOL_INFOW, reinterpret_cast<char*>(&info),
                       &size) == 0 &&
            info.iAddressFamily == AF_INET6;
  impl_->socket.assign(v6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), socket);
}

SocketWatch::~SocketWatch() {
  // Detaches first, since the Asio socket's destructor would close a handle it still held.
  stop();
  delete impl_;
}

void SocketWatch::waitReadable(Ready ready) {
  // The wait transfers no data. A cancelled or failed wait still calls back, with false.
  impl_->socket.async_wait(
      boost::asio::socket_base::wait_read,
      [ready = std::move(ready)](const boost::system::error_code& ec) { ready(!ec); });
}

void SocketWatch::waitWritable(Ready ready) {
  impl_->socket.async_wait(
      boost::asio::socket_base::wait_write,
      [ready = std::move(ready)](const boost::system::error_code& ec) { ready(!ec); });
}

void SocketWatch::cancel() {
  boost::system::error_code ignored;
  impl_->socket.cancel(ignored);
}

void SocketWatch::close() {
  boost::system::error_code ignored;
  // Really closes the handle, and pending waits end with false. A later stop() then finds the
  // socket not open and returns at once.
  impl_->socket.close(ignored);
}

curl_socket_t SocketWatch::open(int family, int type, int protocol) {
  // Asio's Windows sockets rely on overlapped I/O, hence the first flag; the second keeps child
  // processes from inheriting the handle.
  return WSASocketW(family, type, protocol, nullptr, 0,
                    WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void SocketWatch::closeUnwatched(curl_socket_t socket) { closesocket(socket); }

void SocketWatch::stop() {
  if (!impl_->socket.is_open()) return;
  boost::system::error_code ignored;
  impl_->socket.cancel(ignored);
  // Gives up the handle without closing it, so the caller's socket outlives this watch.
  impl_->socket.release(ignored);
}

int SocketWatch::readyNow(curl_socket_t socket, int wanted) {
  WSAPOLLFD probe{socket, 0, 0};
  if (wanted & CURL_POLL_IN) probe.events |= POLLRDNORM;
  if (wanted & CURL_POLL_OUT) probe.events |= POLLWRNORM;
  int ready = 0;
  // Returns at once because the timeout is zero; a failed call reads the same as nothing ready.
  if (WSAPoll(&probe, 1, 0) > 0) {
    if (probe.revents & (POLLRDNORM | POLLHUP)) ready |= CURL_CSELECT_IN;
    if (probe.revents & POLLWRNORM) ready |= CURL_CSELECT_OUT;
    if (probe.revents & POLLERR) ready |= CURL_CSELECT_ERR;
  }
  return ready;
}

}  // namespace nalvor::net
