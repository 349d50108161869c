#include "relay/udp_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <rtc_base/async_socket.h>

namespace velmo::relay {

namespace {

// The library asks a socket for its local address and receive time with each packet, a system
// call each; a bound UDP socket's address does not change and the relay has no use for the time.
class LeanUdpSocket : public ::rtc::AsyncSocketAdapter {
 public:
  LeanUdpSocket(::rtc::Socket* socket, ::rtc::SocketAddress local) : AsyncSocketAdapter(socket), local_(local) {}

  ::rtc::SocketAddress GetLocalAddress() const override { return local_; }
  ::rtc::SocketAddress GetRemoteAddress() const override { return {}; }  // never connected

  int RecvFrom(void* data, size_t size, ::rtc::SocketAddress* from, int64_t* timestamp) override {
    if (timestamp) *timestamp = -1;
    return AsyncSocketAdapter::RecvFrom(data, size, from, nullptr);
  }

 private:
  const ::rtc::SocketAddress local_;
};

// Binds a socket with large buffers (a smaller buffer than asked for is still a working socket).
std::unique_ptr<::rtc::Socket> bindLean(std::unique_ptr<::rtc::Socket> socket, const ::rtc::SocketAddress& address,
                                        int bufferBytes, int& error) {
  socket->SetOption(::rtc::Socket::OPT_RCVBUF, bufferBytes);
  socket->SetOption(::rtc::Socket::OPT_SNDBUF, bufferBytes);
  if (socket->Bind(address) != 0) {
    error = socket->GetError();
    return nullptr;
  }
  ::rtc::SocketAddress local = socket->GetLocalAddress();
  return std::make_unique<LeanUdpSocket>(socket.release(), local);
}

}  // namespace

std::unique_ptr<::rtc::Socket> BindUdp(::rtc::SocketFactory& sockets, const ::rtc::SocketAddress& address,
                                       int& error) {
  std::unique_ptr<::rtc::Socket> socket(sockets.CreateSocket(address.family(), SOCK_DGRAM));
  if (!socket) {
    error = errno;
    return nullptr;
  }
  return bindLean(std::move(socket), address, kSocketBufferBytes, error);
}

std::unique_ptr<::rtc::Socket> BindSharedUdp(::rtc::PhysicalSocketServer& sockets,
                                             const ::rtc::SocketAddress& address, int& error) {
  // The option must be set before the bind, which the library's own sockets do not allow for.
  int fd = ::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    error = errno;
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  std::unique_ptr<::rtc::Socket> socket(sockets.WrapSocket(fd));  // owns fd, even when it fails
  if (!socket) {
    error = EBADF;
    return nullptr;
  }
  return bindLean(std::move(socket), address, kListeningBufferBytes, error);
}

}  // namespace velmo::relay
