/*
 * Tests the per-address connection limiter, the choice of client address from an X-Forwarded-For
 * list behind trusted proxies, and the network-range parser with its IPv6 /64 grouping. The
 * limiter tests pass explicit time points built from the limiter's own Clock, so window edges are
 * checked to the millisecond without sleeping. clientIP takes the forwarded header, the socket's
 * peer address and a parsed range list, and the tests cover each way it can fall back to the peer
 * address.
 */
#include "signal/client_ip.hpp"
#include "signal/limiter.hpp"
#include "util/net_range.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using velmo::signal::clientIP;
using velmo::signal::connLimiter;

TEST(Limiter, AllowsMaxPerWindowThenResetsAfterTheWindow) {
  connLimiter limiter(3, 60s);
  auto t0 = connLimiter::Clock::now();
  // All three calls land at t0+1s, so key "a" has used its allowance and its window runs from
  // t0+1s to t0+61s.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", t0 + 1s));
  EXPECT_FALSE(limiter.allow("a", t0 + 2s));
  EXPECT_TRUE(limiter.allow("b", t0 + 2s)) << "buckets are per address";
  // t0+61s is exactly 60s after the first use; the boundary itself still belongs to the old
  // window, and only 1ms later does the count start over.
  EXPECT_FALSE(limiter.allow("a", t0 + 61s)) << "the window ends at reset, not before";
  EXPECT_TRUE(limiter.allow("a", t0 + 61s + 1ms));
}

TEST(Limiter, SweepForgetsOnlyEndedBuckets) {
  // Limit 1: "old" ends at t0+60s and "new" at t0+90s, so a sweep at t0+61s drops one bucket and
  // keeps the other, whose single allowance is still used up.
  connLimiter limiter(1, 60s);
  auto t0 = connLimiter::Clock::now();
  limiter.allow("old", t0);
  limiter.allow("new", t0 + 30s);
  limiter.sweep(t0 + 61s);
  EXPECT_EQ(limiter.buckets(), 1u);
  EXPECT_FALSE(limiter.allow("new", t0 + 62s));
}

TEST(ClientIP, TheRightMostForwardedEntryThatIsNotATrustedProxy) {
  auto proxies = *velmo::util::parseNetRanges("10.0.0.0/8, 2001:db8::/32");
  // When the peer is a trusted proxy, entries are read right to left, trusted ones are skipped,
  // and the first other valid address wins. If every entry is trusted, the leftmost is taken. Junk
  // in the rightmost entry, an empty header or an untrusted peer all give the peer's own address.
  // A ::ffff: mapped peer is unwrapped before both the trust check and the result.
  struct Case {
    const char* forwarded;
    const char* remote;
    const char* want;
  } cases[] = {
      {"203.0.113.9", "10.0.0.1", "203.0.113.9"},
      {"  203.0.113.9  ", "10.0.0.1", "203.0.113.9"},
      {"198.51.100.1, 203.0.113.9", "10.0.0.1", "203.0.113.9"},       // the client wrote the first entry
      {"198.51.100.1, 203.0.113.9, 10.1.2.3", "10.0.0.1", "203.0.113.9"},  // through two proxies of ours
      {"10.1.2.3, 10.4.5.6", "10.0.0.1", "10.1.2.3"},                   // only proxies: the farthest
      {"garbage, 203.0.113.9", "10.0.0.1", "203.0.113.9"},
      {"203.0.113.9, garbage", "10.0.0.1", "10.0.0.1"},                 // our proxy wrote no address
      {"", "10.0.0.1", "10.0.0.1"},
      {"2001:db8:1::5, 2001:db9::7", "2001:db8::1", "2001:db9::7"},
      {"203.0.113.9", "::ffff:10.0.0.1", "203.0.113.9"},                // a dual-stack socket's form
      {"203.0.113.9", "192.0.2.1", "192.0.2.1"},                        // not a proxy of ours
      {"203.0.113.9", "::ffff:192.0.2.1", "192.0.2.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clientIP(c.forwarded, c.remote, proxies), c.want) << c.forwarded << " from " << c.remote;
  // With an empty range list no peer is trusted, so the header is ignored.
  EXPECT_EQ(clientIP("203.0.113.9", "10.0.0.1", {}), "10.0.0.1") << "no proxies trusted";
}

TEST(NetRange, ParsesRangesAndCountsAnIPv6ClientByIts64) {
  using velmo::util::NetRange;
  // Rejected: empty text, an IPv4 prefix over 32, an empty prefix, a three-part address, an IPv6
  // prefix over 128, trailing junk and a hostname.
  for (const char* bad : {"", "10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "::/129", "10.0.0.0/8x", "host"})
    EXPECT_FALSE(NetRange::parse(bad)) << bad;
  EXPECT_FALSE(velmo::util::parseNetRanges("10.0.0.0/8,"));
  auto range = [](const char* text) { return *NetRange::parse(text); };
  auto addr = [](const char* text) { return *velmo::util::parseAddress(text); };
  EXPECT_TRUE(range("10.0.0.0/8").contains(addr("10.255.0.1")));
  EXPECT_FALSE(range("10.0.0.0/8").contains(addr("11.0.0.1")));
  EXPECT_TRUE(range("192.168.4.0/22").contains(addr("192.168.7.255")));
  EXPECT_FALSE(range("192.168.4.0/22").contains(addr("192.168.8.0")));
  EXPECT_TRUE(range("192.0.2.7").contains(addr("192.0.2.7")));
  EXPECT_FALSE(range("192.0.2.7").contains(addr("192.0.2.8")));
  EXPECT_TRUE(range("2001:db8::/32").contains(addr("2001:db8:ffff::1")));
  EXPECT_FALSE(range("2001:db8::/32").contains(addr("2001:db9::1")));
  EXPECT_FALSE(range("0.0.0.0/0").contains(addr("2001:db8::1"))) << "families do not mix";

  using velmo::util::clientBlock;
  // IPv6 clients are keyed by their first 64 bits; these two differ only after the fourth group.
  // IPv4 comes back unchanged, and a mapped address is unwrapped.
  EXPECT_EQ(clientBlock("2001:db8:1:2:aaaa::1"), clientBlock("2001:db8:1:2:bbbb::9"));
  EXPECT_NE(clientBlock("2001:db8:1:2::1"), clientBlock("2001:db8:1:3::1"));
  EXPECT_EQ(clientBlock("192.0.2.1"), "192.0.2.1");
  EXPECT_EQ(clientBlock("::ffff:192.0.2.1"), "192.0.2.1");
}
