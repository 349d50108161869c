#include "rtc/roomy_socket_server.hpp"

#include <sys/socket.h>

namespace velmo::rtc {

::rtc::Socket* RoomySocketServer::CreateSocket(int family, int type) {
  ::rtc::Socket* socket = PhysicalSocketServer::CreateSocket(family, type);
  if (socket && type == SOCK_DGRAM) {
    // A smaller buffer than asked for is still a working socket.
    socket->SetOption(::rtc::Socket::OPT_RCVBUF, kUdpBufferBytes);
    socket->SetOption(::rtc::Socket::OPT_SNDBUF, kUdpBufferBytes);
  }
  return socket;
}

}  // namespace velmo::rtc
