#include "relay/relayed_sockets.hpp"

#include <sys/socket.h>

#include <memory>

#include <rtc_base/async_udp_socket.h>

namespace velmo::relay {

namespace {

constexpr int kPortTries = 10;

// The socket is bound to 0.0.0.0; what clients need is the public address with its port.
class AnnouncedUDPSocket : public ::rtc::AsyncUDPSocket {
 public:
  AnnouncedUDPSocket(::rtc::Socket* socket, ::rtc::IPAddress publicIP)
      : AsyncUDPSocket(socket), publicIP_(publicIP) {}

  ::rtc::SocketAddress GetLocalAddress() const override {
    return ::rtc::SocketAddress(publicIP_, AsyncUDPSocket::GetLocalAddress().port());
  }

 private:
  ::rtc::IPAddress publicIP_;
};

}  // namespace

RelayedSocketFactory::RelayedSocketFactory(::rtc::SocketFactory* sockets, ::rtc::IPAddress publicIP,
                                           std::uint16_t minPort, std::uint16_t maxPort)
    : sockets_(sockets), publicIP_(publicIP), minPort_(minPort), maxPort_(maxPort) {}

::rtc::AsyncPacketSocket* RelayedSocketFactory::CreateUdpSocket(const ::rtc::SocketAddress&, std::uint16_t,
                                                                std::uint16_t) {
  std::uniform_int_distribution<int> pick(minPort_, maxPort_);
  for (int i = 0; i < kPortTries; ++i) {
    std::unique_ptr<::rtc::Socket> socket(sockets_->CreateSocket(AF_INET, SOCK_DGRAM));
    if (!socket) return nullptr;
    auto port = static_cast<std::uint16_t>(pick(random_));
    if (socket->Bind(::rtc::SocketAddress(::rtc::IPAddress(INADDR_ANY), port)) == 0)
      return new AnnouncedUDPSocket(socket.release(), publicIP_);
  }
  return nullptr;
}

}  // namespace velmo::relay
