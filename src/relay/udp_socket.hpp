#pragma once
// The relay's UDP sockets, listening and relayed alike. A relayed packet costs the relay a
// receive and a send, and under load most of that is system calls and being preempted by the
// peers it wakes. So a socket reads whatever is waiting, up to a batch, with one recvmmsg and
// hands each packet to the TURN layer; what the layer sends meanwhile, on this socket or any
// other of the thread's, is held and goes out with one sendmmsg per socket once the batch is
// handled. A quiet relay still forwards each packet as it comes (a batch of one); a busy one
// makes two system calls per batch instead of two per packet. Below the system calls, the
// kernel's own work is shared out too: a run of one sender's datagrams of one size may be
// read as one message (receive offload), cut again here, and a run the relay sends to one
// address leaves as one message the kernel cuts (util::DatagramBatch). The sockets ask the
// kernel for large buffers, so that a burst from many peers waits in the kernel while the
// relay's thread is busy or off the core instead of being dropped.

#include <sys/socket.h>

#include <cstdint>

#include <rtc_base/async_packet_socket.h>
#include <rtc_base/physical_socket_server.h>
#include <rtc_base/socket_address.h>

#include "util/datagram_batch.hpp"

namespace velmo::relay {

// What the relay asks for as receive and send buffer of each of its sockets; the kernel caps
// it at net.core.rmem_max and net.core.wmem_max. A listening socket carries every client of
// its thread, a relayed one a single peer.
constexpr int kSocketBufferBytes = 2 * 1024 * 1024;
constexpr int kListeningBufferBytes = 8 * 1024 * 1024;

class UdpSocket : public ::rtc::AsyncPacketSocket, private ::rtc::Dispatcher {
 public:
  // Takes a bound UDP socket and reads it on the thread that runs `sockets`; everything else
  // about it happens on that thread too.
  UdpSocket(::rtc::PhysicalSocketServer& sockets, int fd);
  ~UdpSocket() override;

  ::rtc::SocketAddress GetLocalAddress() const override { return local_; }
  ::rtc::SocketAddress GetRemoteAddress() const override { return {}; }  // never connected
  int Send(const void* data, size_t size, const ::rtc::PacketOptions& options) override;
  // Held until the batch being read is handled; sent at once outside a batch.
  int SendTo(const void* data, size_t size, const ::rtc::SocketAddress& to,
             const ::rtc::PacketOptions& options) override;
  int Close() override;
  State GetState() const override { return fd_ >= 0 ? STATE_BOUND : STATE_CLOSED; }
  int GetOption(::rtc::Socket::Option option, int* value) override;
  int SetOption(::rtc::Socket::Option option, int value) override;
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }

 private:
  // Dispatcher: the socket server's epoll calls OnEvent while the socket is readable.
  std::uint32_t GetRequestedEvents() override { return ::rtc::DE_READ; }
  void OnEvent(std::uint32_t events, int error) override;
  int GetDescriptor() override { return fd_; }
  bool IsDescriptorClosed() override { return fd_ < 0; }

  void readBatch();
  void flush() {
    if (int failure = held_.SendOn(fd_)) error_ = failure;
  }

  ::rtc::PhysicalSocketServer& sockets_;
  int fd_;
  int error_ = 0;
  ::rtc::SocketAddress local_;
  util::DatagramBatch held_;
};

// A UDP socket bound to address with the buffers of a relayed socket, or -1 with the system's
// error number in error.
int BindUdp(const ::rtc::SocketAddress& address, int& error);

// A listening socket (with the listening buffers), sharing its address with the other sockets
// bound there by this call (SO_REUSEPORT): the kernel spreads clients over them by their
// address and port. -1 with the system's error number in error.
int BindSharedUdp(const ::rtc::SocketAddress& address, int& error);

}  // namespace velmo::relay
