#include "signal/client_ip.hpp"
#include "signal/limiter.hpp"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using velmo::signal::clientIP;
using velmo::signal::connLimiter;

TEST(Limiter, AllowsMaxPerWindowThenResetsAfterTheWindow) {
  connLimiter limiter(3, 60s);
  auto t0 = connLimiter::Clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.allow("a", t0 + 1s));
  EXPECT_FALSE(limiter.allow("a", t0 + 2s));
  EXPECT_TRUE(limiter.allow("b", t0 + 2s)) << "buckets are per address";
  EXPECT_FALSE(limiter.allow("a", t0 + 61s)) << "the window ends at reset, not before";
  EXPECT_TRUE(limiter.allow("a", t0 + 61s + 1ms));
}

TEST(Limiter, SweepForgetsOnlyEndedBuckets) {
  connLimiter limiter(1, 60s);
  auto t0 = connLimiter::Clock::now();
  limiter.allow("old", t0);
  limiter.allow("new", t0 + 30s);
  limiter.sweep(t0 + 61s);
  EXPECT_EQ(limiter.buckets(), 1u);
  EXPECT_FALSE(limiter.allow("new", t0 + 62s));
}

TEST(ClientIP, TakesTheFirstForwardedEntryOnlyWhenTrusted) {
  struct Case {
    const char* forwarded;
    bool trust;
    const char* want;
  } cases[] = {
      {"203.0.113.9, 10.0.0.1", true, "203.0.113.9"},
      {"  203.0.113.9  ", true, "203.0.113.9"},
      {"203.0.113.9, 10.0.0.1", false, "127.0.0.1"},
      {"", true, "127.0.0.1"},
      {",10.0.0.1", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clientIP(c.forwarded, "127.0.0.1", c.trust), c.want) << c.forwarded;
}
