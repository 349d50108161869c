// The relay's batching UDP sockets: packets waiting together are handled as one batch, what the
// TURN layer sends meanwhile goes out after it, whole and in order, also when a socket closes
// in the middle of a batch; datagrams that arrive as one message are handed over one by one.

#include "relay/udp_socket.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <rtc_base/event.h>
#include <rtc_base/thread.h>

#include "support/loopback_udp.hpp"
#include "util/datagram_batch.hpp"

namespace velmo::relay {
namespace {

const ::rtc::SocketAddress kLoopback("127.0.0.1", 0);

using test::LoopbackUdp;

class UdpSocketTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  void SetUp() override {
    auto sockets = std::make_unique<::rtc::PhysicalSocketServer>();
    sockets_ = sockets.get();
    thread_ = std::make_unique<::rtc::Thread>(std::move(sockets));
    thread_->Start();
  }
  void TearDown() override {
    thread_->BlockingCall([&] {
      reader_.reset();
      other_.reset();
    });
    thread_->Stop();
  }

  std::unique_ptr<UdpSocket> open() {
    int err = 0;
    const int fd = BindUdp(kLoopback, err);
    EXPECT_GE(fd, 0) << err;
    return std::make_unique<UdpSocket>(*sockets_, fd);
  }

  // Opens the two relay sockets, and holds the thread while `send` puts packets in the
  // reader's queue, so that they wait there together.
  void openAndSendWhileHeld(const std::function<void()>& send) {
    thread_->BlockingCall([&] {
      reader_ = open();
      other_ = open();
      reader_->SignalReadPacket.connect(this, &UdpSocketTest::onPacket);
    });
    readerAddress_ = reader_->GetLocalAddress();
    thread_->PostTask([this] { held_.Wait(::rtc::Event::kForever); });
    send();
    held_.Set();
  }

  void onPacket(::rtc::AsyncPacketSocket*, const char* data, size_t size, const ::rtc::SocketAddress&, const int64_t&) {
    handle(std::string(data, size));
  }

  ::rtc::PhysicalSocketServer* sockets_ = nullptr;
  std::unique_ptr<::rtc::Thread> thread_;
  std::unique_ptr<UdpSocket> reader_, other_;
  ::rtc::SocketAddress readerAddress_;
  ::rtc::Event held_;
  std::function<void(const std::string&)> handle;
};

TEST_F(UdpSocketTest, PacketsSentWhileABatchIsHandledLeaveAfterItInOrder) {
  LoopbackUdp client, peer;
  std::vector<bool> peerHadAnything;  // when each packet was handled
  handle = [&](const std::string& packet) {
    peerHadAnything.push_back(peer.anythingWaiting());
    other_->SendTo(packet.data(), packet.size(), peer.address, {});
  };
  constexpr int kPackets = 100;  // three batches and a bit
  openAndSendWhileHeld([&] {
    for (int i = 0; i < kPackets; ++i) client.sendTo(readerAddress_, "packet " + std::to_string(i));
  });

  for (int i = 0; i < kPackets; ++i) ASSERT_EQ(peer.receive(), "packet " + std::to_string(i));
  ASSERT_EQ(peerHadAnything.size(), std::size_t{kPackets});
  for (int i = 1; i < 32; ++i) EXPECT_FALSE(peerHadAnything[static_cast<std::size_t>(i)]) << "packet " << i << " of the first batch";

  // Outside a batch a send leaves at once.
  thread_->BlockingCall([&] { other_->SendTo("now", 3, peer.address, {}); });
  EXPECT_TRUE(peer.anythingWaiting());
  EXPECT_EQ(peer.receive(), "now");
}

// A sender's run of datagrams of one size may reach the socket as one message; the TURN
// layer is still handed each datagram as it was sent, in order.
TEST_F(UdpSocketTest, DatagramsThatArriveTogetherAreHandedOverOneByOne) {
  LoopbackUdp client;
  std::vector<std::string> handled;
  handle = [&](const std::string& packet) { handled.push_back(packet); };
  std::vector<std::string> sent;
  for (int i = 0; i < 21; ++i) {
    sent.emplace_back(i < 20 ? 1000 : 300, static_cast<char>('a' + i));
    sent.back().replace(0, 3, std::to_string(100 + i));
  }
  openAndSendWhileHeld([&] {  // as a peer's network thread sends them: as one message
    sockaddr_storage to{};
    const auto length = static_cast<socklen_t>(readerAddress_.ToSockAddrStorage(&to));
    util::DatagramBatch run;
    for (const auto& packet : sent) run.Add(packet.data(), packet.size(), to, length);
    ASSERT_EQ(run.SendOn(client.fd), 0);
  });
  auto handledSoFar = [&] { return thread_->BlockingCall([&] { return handled; }); };
  for (int wait = 0; wait < 500 && handledSoFar().size() < sent.size(); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(handledSoFar(), sent);
}

// The TURN layer deletes an allocation's socket while it handles a packet: what that socket
// was asked to send still leaves, and the rest of the batch is handled without it.
TEST_F(UdpSocketTest, ASocketDeletedInTheMiddleOfABatchSendsWhatItHeld) {
  LoopbackUdp client, peer;
  handle = [&](const std::string& packet) {
    if (other_) {
      other_->SendTo(packet.data(), packet.size(), peer.address, {});
      other_.reset();
      return;
    }
    reader_->SendTo(packet.data(), packet.size(), peer.address, {});
  };
  openAndSendWhileHeld([&] {
    for (int i = 0; i < 5; ++i) client.sendTo(readerAddress_, "packet " + std::to_string(i));
  });
  for (int i = 0; i < 5; ++i) EXPECT_EQ(peer.receive(), "packet " + std::to_string(i));
}

// Closing the socket whose batch is being handled ends that batch: the packets after it are
// not handed over, and a reply sent before the close still goes.
TEST_F(UdpSocketTest, ClosingTheReaderEndsItsBatch) {
  LoopbackUdp client;
  int handled = 0;
  handle = [&](const std::string&) {
    ++handled;
    reader_->SendTo("bye", 3, client.address, {});
    reader_->Close();
  };
  openAndSendWhileHeld([&] {
    for (int i = 0; i < 5; ++i) client.sendTo(readerAddress_, "packet " + std::to_string(i));
  });
  EXPECT_EQ(client.receive(), "bye");
  thread_->BlockingCall([] {});
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(reader_->GetState(), ::rtc::AsyncPacketSocket::STATE_CLOSED);
  EXPECT_EQ(reader_->SendTo("late", 4, client.address, {}), -1);
}

}  // namespace
}  // namespace velmo::relay
