#pragma once
// The socket factory for relayed transports: UDP on every IPv4 address, on a random port of
// a range, each socket telling the TURN layer the public address clients must send to and
// holding its allocation's place in the per-address count.

#include <cstdint>
#include <random>

#include <api/packet_socket_factory.h>
#include <rtc_base/ip_address.h>
#include <rtc_base/physical_socket_server.h>

#include "relay/allocation_limit.hpp"

namespace velmo::relay {

class RelayedSocketFactory : public ::rtc::PacketSocketFactory {
 public:
  // Without allowPrivate, the sockets send only to public peers (peer_filter.hpp). Each socket
  // takes the lease of the allocation that limit has just let through.
  RelayedSocketFactory(::rtc::PhysicalSocketServer* sockets, AllocationLimit* limit, ::rtc::IPAddress publicIP,
                       std::uint16_t minPort, std::uint16_t maxPort, bool allowPrivate);

  // The requested address and range are ignored: the relay's own range and 0.0.0.0 apply.
  ::rtc::AsyncPacketSocket* CreateUdpSocket(const ::rtc::SocketAddress& address, std::uint16_t minPort,
                                            std::uint16_t maxPort) override;

  // The relay serves UDP only.
  ::rtc::AsyncListenSocket* CreateServerTcpSocket(const ::rtc::SocketAddress&, std::uint16_t, std::uint16_t,
                                                  int) override {
    return nullptr;
  }
  ::rtc::AsyncPacketSocket* CreateClientTcpSocket(const ::rtc::SocketAddress&, const ::rtc::SocketAddress&,
                                                  const ::rtc::ProxyInfo&, const std::string&,
                                                  const ::rtc::PacketSocketTcpOptions&) override {
    return nullptr;
  }

 private:
  ::rtc::PhysicalSocketServer* sockets_;
  AllocationLimit* limit_;
  ::rtc::IPAddress publicIP_;
  std::uint16_t minPort_;
  std::uint16_t maxPort_;
  bool allowPrivate_;
  std::mt19937 random_{std::random_device{}()};
};

}  // namespace velmo::relay
