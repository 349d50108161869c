// Starting and closing the relay.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "relay/relay.hpp"

namespace velmo::relay {
namespace {

// Common settings for a relay on loopback with relayed ports 49160 to 49200. Threads is not set
// here. Each test changes only the field it checks.
Config loopback() {
  return {.ListenAddr = "127.0.0.1:0", .PublicIP = "127.0.0.1", .Realm = "velmo", .Secret = "secret",
          .MinPort = 49160, .MaxPort = 49200};
}

// A UDP socket bound to a free loopback port, held for the life of the test.
struct TakenPort {
  // The socket is made in the member initializer, before the constructor body binds it, so a
  // failed socket call shows up as a failed bind.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  std::uint16_t port = 0;
  // Binding to port 0 lets the system pick a free port. port stays 0 if bind or getsockname fails,
  // which StartUpFailures checks before using it.
  TakenPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~TakenPort() { close(fd); }
};

TEST(RelayStartTest, ListensOnTheGivenAddressAndClosesTwice) {
  auto server = Start(loopback());
  ASSERT_TRUE(server) << server.error().message;
  EXPECT_NE((*server)->port(), 0);
  EXPECT_EQ((*server)->addr(), "127.0.0.1:" + std::to_string((*server)->port()));
  EXPECT_TRUE((*server)->Close());
  // The second Close is expected to succeed as well, not to report an error for an already closed
  // relay.
  EXPECT_TRUE((*server)->Close());

  // Closed means the port is free again.
  auto again = loopback();
  // server still exists after Close, so port() still names the port. A Start on it succeeds only
  // if the listener gave it back.
  again.ListenAddr = "127.0.0.1:" + std::to_string((*server)->port());
  EXPECT_TRUE(Start(again)) << "the port was not released";
}

// The relay's threads share its address; another relay must not be able to join them there
// and silently take part of the clients.
TEST(RelayStartTest, SecondRelayOnTheSameAddressFails) {
  auto config = loopback();
  // With two threads the listening address is bound more than once by one relay. A second relay
  // must still fail at bind rather than join those sockets.
  config.Threads = 2;
  auto first = Start(config);
  ASSERT_TRUE(first) << first.error().message;
  config.ListenAddr = (*first)->addr();
  auto second = Start(config);
  ASSERT_FALSE(second) << "two relays on " << config.ListenAddr;
  EXPECT_EQ(second.error().message, "relay: слушать " + config.ListenAddr + ": bind: address already in use");
}

TEST(RelayStartTest, StartUpFailures) {
  TakenPort taken;
  ASSERT_NE(taken.port, 0);
  std::string takenAddr = "127.0.0.1:" + std::to_string(taken.port);
  struct Case {
    const char* name;
    Config config;
    std::string error;  // exact, or a prefix when it ends with ": "
  };
  // Builds the loopback settings and applies one change to them, so each case differs from the
  // base in a single field.
  auto with = [](auto change) {
    Config c = loopback();
    change(c);
    return c;
  };
  const Case cases[] = {
      {"public IP not an address", with([](Config& c) { c.PublicIP = "relay.example"; }),
       "relay: некорректный public ip \"relay.example\""},
      {"empty public IP", with([](Config& c) { c.PublicIP = ""; }), "relay: некорректный public ip \"\""},
      {"port in use", with([&](Config& c) { c.ListenAddr = takenAddr; }),
       "relay: слушать " + takenAddr + ": bind: address already in use"},
      {"listen address without port", with([](Config& c) { c.ListenAddr = "127.0.0.1"; }),
       "relay: слушать 127.0.0.1: "},
      {"zero lowest port", with([](Config& c) { c.MinPort = 0; }), "relay: "},
      {"zero highest port", with([](Config& c) { c.MaxPort = 0; }), "relay: "},
  };
  for (const auto& c : cases) {
    auto server = Start(c.config);
    ASSERT_FALSE(server) << c.name;
    if (c.error.ends_with(": "))
      EXPECT_TRUE(server.error().message.starts_with(c.error)) << c.name << ": " << server.error().message;
    else
      EXPECT_EQ(server.error().message, c.error) << c.name;
  }
}

// A Start that fails on MinPort = 0 must give back the address it was given. Otherwise the next
// Start on that address, with MinPort restored, would fail.
TEST(RelayStartTest, FailedStartReleasesTheListenPort) {
  auto first = Start(loopback());
  ASSERT_TRUE(first) << first.error().message;
  auto config = loopback();
  // The address comes from a relay closed just before, so it is known to have been free for a
  // relay.
  config.ListenAddr = (*first)->addr();
  (*first)->Close();

  config.MinPort = 0;
  ASSERT_FALSE(Start(config));
  config.MinPort = 49160;
  auto server = Start(config);
  EXPECT_TRUE(server) << server.error().message;
}

}  // namespace
}  // namespace velmo::relay
