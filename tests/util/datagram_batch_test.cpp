#include "util/datagram_batch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
    int room = 1 << 20;  // a receiver that holds every datagram of a test
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  }
  ~Udp() { ::close(fd); }
  std::string receive() const {
    char buffer[2048];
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

// Datagrams of one size to one address leave as one message that the kernel cuts: each
// still arrives as the datagram it was, at its own receiver, in order, whatever ends a run
// (a shorter datagram, another address, a larger one, the limits of one message).
std::string numbered(int index, std::size_t size) {
  std::string text(size, static_cast<char>('a' + index % 26));
  const std::string label = std::to_string(index) + ":";
  text.replace(0, label.size(), label);
  return text;
}

void expectRunsArriveWhole(bool segmentingRefused) {
  Udp sender, first, second;
  if (segmentingRefused) {
    // A socket that sends without UDP checksums cannot have its datagrams cut by the kernel.
    int on = 1;
    ASSERT_EQ(setsockopt(sender.fd, SOL_SOCKET, SO_NO_CHECK, &on, sizeof on), 0);
  }
  struct Shape {
    int count;
    std::size_t size;
    const Udp* to;
  };
  const Shape shapes[] = {
      {60, 1200, &first},  // more bytes than one message takes
      {1, 700, &first},    // a shorter last datagram
      {3, 1200, &second},  // another address
      {2, 1500, &first},   // larger than a segment may be
      {70, 100, &first},   // more datagrams than one message takes
  };
  DatagramBatch batch;
  std::vector<std::string> toFirst, toSecond;
  int index = 0;
  for (const Shape& shape : shapes) {
    for (int i = 0; i < shape.count; ++i, ++index) {
      const std::string text = numbered(index, shape.size);
      batch.Add(text.data(), text.size(), shape.to->address, shape.to->length);
      (shape.to == &first ? toFirst : toSecond).push_back(text);
    }
  }
  EXPECT_EQ(batch.SendOn(sender.fd), 0);
  for (const auto& text : toFirst) ASSERT_EQ(first.receive(), text);
  for (const auto& text : toSecond) ASSERT_EQ(second.receive(), text);
}

TEST(DatagramBatch, RunsOfOneSizeArriveAsTheDatagramsTheyWere) { expectRunsArriveWhole(false); }

TEST(DatagramBatch, ASocketThatCannotSegmentSendsEachDatagramAlone) { expectRunsArriveWhole(true); }

}  // namespace
}  // namespace velmo::util
