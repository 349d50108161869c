#pragma once
// The relay's UDP sockets, listening and relayed alike. One relayed packet costs the relay a
// receive and a send; the sockets keep it at that (no address or timestamp query per packet)
// and ask the kernel for large buffers, so that a burst from many peers waits in the kernel
// while the relay's thread is busy or off the core instead of being dropped.

#include <memory>

#include <rtc_base/physical_socket_server.h>
#include <rtc_base/socket.h>
#include <rtc_base/socket_address.h>
#include <rtc_base/socket_factory.h>

namespace velmo::relay {

// What the relay asks for as receive and send buffer of each of its sockets; the kernel caps
// it at net.core.rmem_max and net.core.wmem_max. A listening socket carries every client of
// its thread, a relayed one a single peer.
constexpr int kSocketBufferBytes = 2 * 1024 * 1024;
constexpr int kListeningBufferBytes = 8 * 1024 * 1024;

// A UDP socket bound to address, or null with the system's error number in error.
std::unique_ptr<::rtc::Socket> BindUdp(::rtc::SocketFactory& sockets, const ::rtc::SocketAddress& address,
                                       int& error);

// A listening socket (with the listening buffers), sharing its address with the other sockets bound there by this call
// (SO_REUSEPORT): the kernel spreads clients over them by their address and port.
std::unique_ptr<::rtc::Socket> BindSharedUdp(::rtc::PhysicalSocketServer& sockets,
                                             const ::rtc::SocketAddress& address, int& error);

}  // namespace velmo::relay
