#pragma once
// The network thread's sockets, with UDP buffers large enough for a burst. A screen frame
// arrives as a few hundred packets in a few milliseconds; at the system's default buffer
// (about 200 KB on Linux) a receiver whose thread is off the core for a moment drops the end
// of the burst, and the lost packets stall the channel until the sender resends them.

#include <rtc_base/physical_socket_server.h>

namespace velmo::rtc {

// What each UDP socket asks for as receive and send buffer; the kernel caps it at
// net.core.rmem_max and net.core.wmem_max.
inline constexpr int kUdpBufferBytes = 2 * 1024 * 1024;

class RoomySocketServer : public ::rtc::PhysicalSocketServer {
 public:
  ::rtc::Socket* CreateSocket(int family, int type) override;
};

}  // namespace velmo::rtc
