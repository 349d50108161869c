#include "relay/udp_socket.hpp"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace velmo::relay {

namespace {

constexpr int kBatch = 32;                       // messages per recvmmsg
constexpr std::size_t kMaxPacket = 64 * 1024;    // room for the largest UDP payload
constexpr std::size_t kHoldAtMost = 64;          // packets a socket holds before it sends them

union SegmentControl {
  char bytes[CMSG_SPACE(sizeof(int))];
  cmsghdr aligned;
};

// Where a thread's sockets read into: one area for all of them, since one reads at a time.
struct Inbox {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(kBatch * kMaxPacket);
  std::array<mmsghdr, kBatch> headers{};
  std::array<iovec, kBatch> vectors{};
  std::array<sockaddr_storage, kBatch> from{};
  std::array<SegmentControl, kBatch> controls{};

  Inbox() {
    for (std::size_t i = 0; i < kBatch; ++i) {
      vectors[i] = {bytes.data() + i * kMaxPacket, kMaxPacket};
      headers[i].msg_hdr.msg_name = &from[i];
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
      headers[i].msg_hdr.msg_control = controls[i].bytes;
    }
  }
  // Before each read: room for an address and a segment size again.
  void reset() {
    for (auto& header : headers) {
      header.msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      header.msg_hdr.msg_controllen = sizeof(SegmentControl::bytes);
    }
  }
  const std::uint8_t* packet(int i) const { return bytes.data() + static_cast<std::size_t>(i) * kMaxPacket; }
};

// The size of each datagram in a message the kernel put together from several (all but the
// last of that size), or the message's whole length.
std::size_t segmentSize(mmsghdr& header) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header.msg_hdr); c; c = CMSG_NXTHDR(&header.msg_hdr, c)) {
    if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO) continue;
    int size = 0;
    std::memcpy(&size, CMSG_DATA(c), sizeof size);
    if (size > 0) return static_cast<std::size_t>(size);
  }
  return header.msg_len;
}

// The batch a thread is handling: the socket that read it (cleared if the TURN layer closes
// that socket while handling its packets) and the sockets that hold packets to send.
struct Batch {
  bool open = false;
  const UdpSocket* reader = nullptr;
  std::vector<UdpSocket*> holding;
};

thread_local Batch batch;

}  // namespace

UdpSocket::UdpSocket(::rtc::PhysicalSocketServer& sockets, int fd) : sockets_(sockets), fd_(fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    ::rtc::SocketAddressFromSockAddrStorage(address, &local_);
  sockets_.Add(this);
}

UdpSocket::~UdpSocket() { Close(); }

int UdpSocket::Close() {
  if (fd_ < 0) return 0;
  flush();  // what it was asked to send still goes
  std::erase(batch.holding, this);
  if (batch.reader == this) batch.reader = nullptr;
  sockets_.Remove(this);
  ::close(fd_);
  fd_ = -1;
  return 0;
}

int UdpSocket::Send(const void*, size_t, const ::rtc::PacketOptions&) {
  error_ = ENOTCONN;
  return -1;
}

int UdpSocket::SendTo(const void* data, size_t size, const ::rtc::SocketAddress& to, const ::rtc::PacketOptions&) {
  if (fd_ < 0) {
    error_ = EBADF;
    return -1;
  }
  sockaddr_storage address{};
  const auto length = static_cast<socklen_t>(to.ToSockAddrStorage(&address));
  if (length == 0) {
    error_ = EAFNOSUPPORT;
    return -1;
  }
  if (!batch.open) {
    ssize_t sent = ::sendto(fd_, data, size, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address), length);
    if (sent < 0) {
      error_ = errno;
      return -1;
    }
    return static_cast<int>(sent);
  }
  if (held_.Empty() && std::find(batch.holding.begin(), batch.holding.end(), this) == batch.holding.end())
    batch.holding.push_back(this);
  held_.Add(data, size, address, length);
  // A batch read together may be thousands of packets; each socket's share leaves in parts,
  // so that what a socket holds, and the memory it keeps for that, stays small.
  if (held_.Size() == kHoldAtMost) flush();
  return static_cast<int>(size);
}

void UdpSocket::OnEvent(std::uint32_t events, int) {
  if (events & ::rtc::DE_READ) readBatch();
}

void UdpSocket::readBatch() {
  thread_local Inbox in;
  in.reset();
  const int count = recvmmsg(fd_, in.headers.data(), kBatch, MSG_DONTWAIT, nullptr);
  if (count <= 0) {
    if (count < 0) error_ = errno;
    return;
  }
  batch.open = true;
  batch.reader = this;
  for (int i = 0; i < count && batch.reader == this; ++i) {
    mmsghdr& header = in.headers[static_cast<std::size_t>(i)];
    if (header.msg_hdr.msg_flags & MSG_TRUNC) continue;  // not a packet anyone could relay whole
    ::rtc::SocketAddress from;
    ::rtc::SocketAddressFromSockAddrStorage(in.from[static_cast<std::size_t>(i)], &from);
    const auto* packets = reinterpret_cast<const char*>(in.packet(i));
    const std::size_t length = header.msg_len, segment = segmentSize(header);
    for (std::size_t at = 0; at < length && batch.reader == this; at += segment)
      SignalReadPacket(this, packets + at, std::min(segment, length - at), from, -1);
  }
  // From here on `this` may be gone: the TURN layer closes sockets while handling packets.
  batch.open = false;
  batch.reader = nullptr;
  // Sending runs no TURN logic, so no socket of the list closes while it is flushed.
  for (UdpSocket* socket : batch.holding) socket->flush();
  batch.holding.clear();
}

int UdpSocket::GetOption(::rtc::Socket::Option option, int* value) {
  const int name = option == ::rtc::Socket::OPT_RCVBUF ? SO_RCVBUF : option == ::rtc::Socket::OPT_SNDBUF ? SO_SNDBUF : -1;
  socklen_t length = sizeof *value;
  if (name < 0 || getsockopt(fd_, SOL_SOCKET, name, value, &length) != 0) {
    error_ = name < 0 ? ENOPROTOOPT : errno;
    return -1;
  }
  return 0;
}

int UdpSocket::SetOption(::rtc::Socket::Option option, int value) {
  const int name = option == ::rtc::Socket::OPT_RCVBUF ? SO_RCVBUF : option == ::rtc::Socket::OPT_SNDBUF ? SO_SNDBUF : -1;
  if (name < 0 || setsockopt(fd_, SOL_SOCKET, name, &value, sizeof value) != 0) {
    error_ = name < 0 ? ENOPROTOOPT : errno;
    return -1;
  }
  return 0;
}

namespace {

// A non-blocking UDP socket with large buffers (a smaller buffer than asked for is still a
// working socket), bound to address; `shared` lets other sockets bound so share the address.
int bindUdp(const ::rtc::SocketAddress& address, int bufferBytes, bool shared, int& error) {
  int fd = ::socket(address.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const int on = 1;
  // The sharing option must be set before the bind.
  if (shared && setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
  // Datagrams of one size from one sender that arrive together may be read as one message,
  // cut again here (a kernel without this reads them one by one).
  setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on);
  sockaddr_storage storage{};
  const auto length = static_cast<socklen_t>(address.ToSockAddrStorage(&storage));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int BindUdp(const ::rtc::SocketAddress& address, int& error) {
  return bindUdp(address, kSocketBufferBytes, /*shared=*/false, error);
}

int BindSharedUdp(const ::rtc::SocketAddress& address, int& error) {
  return bindUdp(address, kListeningBufferBytes, /*shared=*/true, error);
}

}  // namespace velmo::relay
