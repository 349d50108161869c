#include "relay/peer_filter.hpp"

#include <sys/socket.h>

#include <cstdint>

namespace velmo::relay {

bool publicPeer(const ::rtc::IPAddress& ip) {
  if (ip.family() != AF_INET) return false;
  const std::uint32_t a = ip.v4AddressAsHostOrderInteger();
  struct Block {
    std::uint32_t base;
    int bits;
  };
  static constexpr Block kRefused[] = {
      {0x00000000, 8},   // this network
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space (carrier NAT)
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local
      {0xAC100000, 12},  // private
      {0xC0000000, 24},  // protocol assignments
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xE0000000, 4},   // multicast
      {0xF0000000, 4},   // reserved, broadcast
  };
  for (const auto& b : kRefused) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - b.bits);
    if ((a & mask) == b.base) return false;
  }
  return true;
}

}  // namespace velmo::relay
