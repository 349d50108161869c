#include "util/datagram_batch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace velmo::util {
namespace {

// A bound loopback UDP socket and its address.
struct Udp {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t length = sizeof(sockaddr_in);
  Udp() {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval wait{.tv_sec = 5, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  }
  ~Udp() { ::close(fd); }
  std::string receive() const {
    char buffer[256];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n < 0 ? "(nothing)" : std::string(buffer, static_cast<std::size_t>(n));
  }
};

// More than one call's worth go out in order; a datagram the kernel refuses (an IPv6 address
// on an IPv4 socket) is dropped without taking those behind it along, and its error is told.
TEST(DatagramBatch, SendsInOrderAndDropsOnlyWhatTheKernelRefuses) {
  Udp sender, receiver;
  sockaddr_storage v6{};
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&v6);
  a6->sin6_family = AF_INET6;
  a6->sin6_addr = in6addr_loopback;
  a6->sin6_port = htons(9);

  DatagramBatch batch;
  for (int i = 0; i < 40; ++i) {
    const std::string text = "datagram " + std::to_string(i);
    batch.Add(text.data(), text.size(), receiver.address, receiver.length);
    if (i == 20) batch.Add("refused", 7, v6, sizeof(sockaddr_in6));
  }
  EXPECT_EQ(batch.Size(), 41u);
  EXPECT_NE(batch.SendOn(sender.fd), 0);
  EXPECT_TRUE(batch.Empty());
  for (int i = 0; i < 40; ++i) ASSERT_EQ(receiver.receive(), "datagram " + std::to_string(i));

  batch.Add("again", 5, receiver.address, receiver.length);
  EXPECT_EQ(batch.SendOn(sender.fd), 0);
  EXPECT_EQ(receiver.receive(), "again");
}

}  // namespace
}  // namespace velmo::util
