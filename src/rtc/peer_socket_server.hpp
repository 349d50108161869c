#pragma once
// The network thread's sockets. UDP ones get buffers large enough for a burst: a screen frame
// arrives as a few hundred packets in a few milliseconds, and at the system's default buffer
// (about 200 KB on Linux) a receiver whose thread is off the core for a moment drops the end of
// the burst, and the lost packets stall the channel until the sender resends them.
//
// And they send in batches. What the thread sends while it handles one event (an arriving
// acknowledgement releases a few packets) or one task (a batch of messages to send) is held and
// leaves with one sendmmsg per socket when that is done, at the latest before the thread waits
// for more work: a sender of a full frame made a system call per packet and was preempted by
// every receiver it woke.

#include <vector>

#include <rtc_base/physical_socket_server.h>

namespace velmo::rtc {

// What each UDP socket asks for as receive and send buffer; the kernel caps it at
// net.core.rmem_max and net.core.wmem_max.
inline constexpr int kUdpBufferBytes = 2 * 1024 * 1024;

class BatchingSocket;

class PeerSocketServer : public ::rtc::PhysicalSocketServer {
 public:
  ::rtc::Socket* CreateSocket(int family, int type) override;
  ::rtc::Socket* WrapSocket(int fd) override;  // accepted TCP connections
  bool Wait(webrtc::TimeDelta maxWait, bool processIo) override;

 private:
  friend class BatchingSocket;
  ::rtc::Socket* batching(::rtc::Socket* socket, bool datagram);
  // Sends what every socket holds.
  void flushAll();

  std::vector<BatchingSocket*> holding_;
};

}  // namespace velmo::rtc
