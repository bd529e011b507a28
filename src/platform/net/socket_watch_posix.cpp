/*
 * Waits through Asio on a socket that someone else owns. The constructor wraps the socket in a
 * stream descriptor; each wait call starts one asynchronous wait, whose callback gets true when
 * the socket is ready and false on an error or a cancellation. Destruction hands the socket back
 * still open, so closing it takes an explicit call.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/net/socket_watch.h"

namespace nalvor::net {

struct SocketWatch::Impl {
  Impl(boost::asio::io_context& io, curl_socket_t socket) : descriptor(io, socket) {}
  boost::asio::posix::stream_descriptor descriptor;
};

SocketWatch::SocketWatch(boost::asio::io_context& io, curl_socket_t socket)
    : impl_(new Impl(io, socket)) {}

SocketWatch::~SocketWatch() {
  // Must come before the delete: the descriptor's destructor would close a socket it still held.
  stop();
  delete impl_;
}

void SocketWatch::waitReadable(Ready ready) {
  impl_->descriptor.async_wait(
      boost::asio::posix::descriptor_base::wait_read,
      [ready = std::move(ready)](const boost::system::error_code& ec) { ready(!ec); });
}

void SocketWatch::waitWritable(Ready ready) {
  impl_->descriptor.async_wait(
      boost::asio::posix::descriptor_base::wait_write,
      [ready = std::move(ready)](const boost::system::error_code& ec) { ready(!ec); });
}

void SocketWatch::cancel() {
  boost::system::error_code ignored;
  impl_->descriptor.cancel(ignored);
}

void SocketWatch::close() {
  boost::system::error_code ignored;
  impl_->descriptor.close(ignored);
}

curl_socket_t SocketWatch::open(int family, int type, int protocol) {
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void SocketWatch::closeUnwatched(curl_socket_t socket) { ::close(socket); }

void SocketWatch::stop() {
  // After close() the descriptor holds nothing to give back.
  if (!impl_->descriptor.is_open()) return;
  boost::system::error_code ignored;
  impl_->descriptor.cancel(ignored);
  impl_->descriptor.release();
}

int SocketWatch::readyNow(curl_socket_t socket, int wanted) {
  pollfd probe{socket, 0, 0};
  if (wanted & CURL_POLL_IN) probe.events |= POLLIN;
  if (wanted & CURL_POLL_OUT) probe.events |= POLLOUT;
  int ready = 0;
  // The zero timeout keeps this from blocking; no readiness and a failed poll both give 0.
  if (::poll(&probe, 1, 0) > 0) {
    // A hang-up counts as readable, so that a read follows and meets the end of the stream.
    if (probe.revents & (POLLIN | POLLHUP)) ready |= CURL_CSELECT_IN;
    if (probe.revents & POLLOUT) ready |= CURL_CSELECT_OUT;
    if (probe.revents & POLLERR) ready |= CURL_CSELECT_ERR;
  }
  return ready;
}

}  // namespace nalvor::net
