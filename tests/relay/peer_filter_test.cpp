#include "relay/peer_filter.hpp"

#include <gtest/gtest.h>

#include <rtc_base/ip_address.h>

namespace velmo::relay {
namespace {

TEST(PeerFilter, OnlyPublicUnicastIPv4PeersAreRelayed) {
  struct Case {
    const char* ip;
    bool relayed;
  } cases[] = {
      {"8.8.8.8", true},          {"203.0.113.7", true},       {"172.32.0.1", true},    {"100.128.0.1", true},
      {"0.0.0.0", false},         {"0.1.2.3", false},          {"10.0.0.1", false},     {"100.64.0.1", false},
      {"127.0.0.1", false},       {"127.255.255.254", false},  {"169.254.169.254", false},
      {"172.16.0.1", false},      {"172.31.255.255", false},   {"192.0.0.8", false},    {"192.168.1.1", false},
      {"198.18.0.1", false},      {"224.0.0.1", false},        {"239.255.255.250", false},
      {"240.0.0.1", false},       {"255.255.255.255", false},  {"::1", false},          {"2001:db8::1", false},
  };
  for (const auto& c : cases) {
    ::rtc::IPAddress ip;
    // A failed parse stops the test here, so publicPeer never sees a default address in place of
    // the case's.
    ASSERT_TRUE(::rtc::IPFromString(c.ip, &ip)) << c.ip;
    EXPECT_EQ(publicPeer(ip), c.relayed) << c.ip;
  }
}

}  // namespace
}  // namespace velmo::relay
