// The network thread's sockets hold what they send while the thread handles an event or a task,
// and send it, whole and in order, once that is done: before the thread waits for more work.

#include "rtc/peer_socket_server.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <rtc_base/thread.h>

#include "support/loopback_udp.hpp"

namespace velmo::rtc {
namespace {

using test::LoopbackUdp;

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

  LoopbackUdp peer_;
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
