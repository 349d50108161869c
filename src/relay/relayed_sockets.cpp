#include "relay/relayed_sockets.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <memory>


#include "relay/peer_filter.hpp"
#include "relay/udp_socket.hpp"

namespace velmo::relay {

namespace {

constexpr int kPortTries = 10;

// The socket is bound to 0.0.0.0; what clients need is the public address with its port.
// The last guard against relaying into the server's own networks: the TURN layer refuses
// permissions for private peers, and this refuses to send to any peer that is not public.
class AnnouncedUDPSocket : public UdpSocket {
 public:
  AnnouncedUDPSocket(::rtc::PhysicalSocketServer& sockets, int fd, ::rtc::IPAddress publicIP, bool allowPrivate,
                     std::unique_ptr<AllocationCounts::Lease> lease)
      : UdpSocket(sockets, fd), publicIP_(publicIP), allowPrivate_(allowPrivate), lease_(std::move(lease)) {}

  ::rtc::SocketAddress GetLocalAddress() const override {
    return ::rtc::SocketAddress(publicIP_, UdpSocket::GetLocalAddress().port());
  }

  int SendTo(const void* data, size_t size, const ::rtc::SocketAddress& peer,
             const ::rtc::PacketOptions& options) override {
    if (!allowPrivate_ && !publicPeer(peer.ipaddr())) {
      SetError(EACCES);
      return -1;
    }
    return UdpSocket::SendTo(data, size, peer, options);
  }

 private:
  ::rtc::IPAddress publicIP_;
  bool allowPrivate_;
  std::unique_ptr<AllocationCounts::Lease> lease_;  // ends with the allocation, which owns the socket
};

}  // namespace

RelayedSocketFactory::RelayedSocketFactory(::rtc::PhysicalSocketServer* sockets, AllocationLimit* limit,
                                           ::rtc::IPAddress publicIP, std::uint16_t minPort, std::uint16_t maxPort,
                                           bool allowPrivate)
    : sockets_(sockets),
      limit_(limit),
      publicIP_(publicIP),
      minPort_(minPort),
      maxPort_(maxPort),
      allowPrivate_(allowPrivate) {}

::rtc::AsyncPacketSocket* RelayedSocketFactory::CreateUdpSocket(const ::rtc::SocketAddress&, std::uint16_t,
                                                                std::uint16_t) {
  std::uniform_int_distribution<int> pick(minPort_, maxPort_);
  for (int i = 0; i < kPortTries; ++i) {
    auto port = static_cast<std::uint16_t>(pick(random_));
    int err = 0;
    if (int fd = BindUdp(::rtc::SocketAddress(::rtc::IPAddress(INADDR_ANY), port), err); fd >= 0)
      return new AnnouncedUDPSocket(*sockets_, fd, publicIP_, allowPrivate_, limit_->LeaseForNewAllocation());
  }
  return nullptr;
}

}  // namespace velmo::relay
