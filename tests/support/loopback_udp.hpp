#pragma once
// A plain blocking UDP socket on the loopback, for tests of the sockets that the relay and the
// peers' network thread make: it sends to them and takes what they send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <rtc_base/socket_address.h>

namespace velmo::test {

struct LoopbackUdp {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::rtc::SocketAddress address;

  LoopbackUdp() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    timeval wait{.tv_sec = 5, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    address.FromSockAddr(a);
  }
  ~LoopbackUdp() { ::close(fd); }
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;

  void sendTo(const ::rtc::SocketAddress& to, const std::string& text) const {
    sockaddr_storage s{};
    auto len = static_cast<socklen_t>(to.ToSockAddrStorage(&s));
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&s), len);
  }
  // The next datagram, waiting up to 5 s for it.
  std::string receive() const {
    char buffer[2048];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n < 0 ? "(nothing within 5 s)" : std::string(buffer, static_cast<std::size_t>(n));
  }
  bool anythingWaiting() const {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
  }
};

}  // namespace velmo::test
