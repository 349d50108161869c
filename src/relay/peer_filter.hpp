#pragma once
// Which peers the relay forwards to. An open relay reachable from the internet would
// otherwise send UDP into the networks behind it: the server's own loopback services, its
// private and link-local neighbours, and "this host" (0.0.0.0, which Linux delivers locally).

#include <rtc_base/ip_address.h>

namespace velmo::relay {

// True for a unicast IPv4 address on the public internet; false for this-network (0/8),
// private (10/8, 172.16/12, 192.168/16), shared (100.64/10), loopback (127/8), link-local
// (169.254/16), protocol-assignment (192.0.0/24), benchmarking (198.18/15), multicast,
// reserved and broadcast addresses, and for every IPv6 address (relayed transports are IPv4).
bool publicPeer(const ::rtc::IPAddress& ip);

}  // namespace velmo::relay
