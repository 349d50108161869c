// The network thread's sockets hold what they send while the thread handles an event or a task,
// and send it, whole and in order, once that is done: before the thread waits for more work.

#include "rtc/peer_socket_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <rtc_base/thread.h>

namespace velmo::rtc {
namespace {

// A plain blocking socket on the loopback, the other end of the thread's socket.
struct Plain {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ::rtc::SocketAddress address;
  Plain() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    timeval wait{.tv_sec = 5, .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    address.FromSockAddr(a);
  }
  ~Plain() { ::close(fd); }
  void sendTo(const ::rtc::SocketAddress& to, const std::string& text) const {
    sockaddr_storage s{};
    auto len = static_cast<socklen_t>(to.ToSockAddrStorage(&s));
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&s), len);
  }
  std::string receive() const {
    char buffer[2048];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return n < 0 ? "(nothing within 5 s)" : std::string(buffer, static_cast<std::size_t>(n));
  }
  bool anythingWaiting() const {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
  }
};

class PeerSocketServerTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    thread_ = std::make_unique<::rtc::Thread>(std::make_unique<PeerSocketServer>());
    thread_->Start();
    thread_->BlockingCall([&] {
      socket_.reset(thread_->socketserver()->CreateSocket(AF_INET, SOCK_DGRAM));
      socket_->Bind(::rtc::SocketAddress("127.0.0.1", 0));
      socket_->SignalReadEvent.connect(this, &PeerSocketServerTest::onReadable);
    });
    address_ = socket_->GetLocalAddress();
  }
  void TearDown() override {
    thread_->BlockingCall([&] { socket_.reset(); });
    thread_->Stop();
  }

  // Answers each packet with two, and notes whether the first had left before the second.
  void onReadable(::rtc::Socket*) {
    char buffer[2048];
    ::rtc::SocketAddress from;
    int n = socket_->RecvFrom(buffer, sizeof buffer, &from, nullptr);
    if (n <= 0) return;
    const std::string asked(buffer, static_cast<std::size_t>(n));
    socket_->SendTo(("re 1: " + asked).data(), 6 + asked.size(), from);
    firstLeftAtOnce_ = peer_.anythingWaiting();
    socket_->SendTo(("re 2: " + asked).data(), 6 + asked.size(), from);
  }

  Plain peer_;
  std::unique_ptr<::rtc::Thread> thread_;
  std::unique_ptr<::rtc::Socket> socket_;
  ::rtc::SocketAddress address_;
  bool firstLeftAtOnce_ = true;
};

TEST_F(PeerSocketServerTest, WhatATaskSendsLeavesWhenTheTaskIsDone) {
  bool anyLeftDuringTheTask = true;
  thread_->BlockingCall([&] {
    for (int i = 0; i < 3; ++i) socket_->SendTo(("packet " + std::to_string(i)).data(), 8, peer_.address);
    anyLeftDuringTheTask = peer_.anythingWaiting();
  });
  EXPECT_FALSE(anyLeftDuringTheTask);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peer_.receive(), "packet " + std::to_string(i));
}

// The thread does not return from its wait between socket events, so what an event's handler
// sends must leave after the handler and not with the next task.
TEST_F(PeerSocketServerTest, RepliesToAPacketLeaveWhenItHasBeenHandled) {
  for (const char* asked : {"a", "b"}) {
    peer_.sendTo(address_, asked);
    EXPECT_EQ(peer_.receive(), std::string("re 1: ") + asked);
    EXPECT_EQ(peer_.receive(), std::string("re 2: ") + asked);
  }
  EXPECT_FALSE(firstLeftAtOnce_);
}

TEST_F(PeerSocketServerTest, AClosedSocketFirstSendsWhatItHeld) {
  thread_->BlockingCall([&] {
    socket_->SendTo("last", 4, peer_.address);
    socket_->Close();
  });
  EXPECT_EQ(peer_.receive(), "last");
}

}  // namespace
}  // namespace velmo::rtc
