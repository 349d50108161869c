#include "rtc/peer_socket_server.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

#include <rtc_base/async_socket.h>

namespace velmo::rtc {

namespace {

constexpr std::size_t kBatch = 32;  // packets per sendmmsg; a socket holding this many sends them

}  // namespace

// A socket of the network thread. A datagram socket holds what it is asked to send; every
// socket has the server send what all of them hold once one of its events has been handled.
class BatchingSocket : public ::rtc::AsyncSocketAdapter {
 public:
  BatchingSocket(PeerSocketServer& server, ::rtc::SocketDispatcher* socket, bool datagram)
      : AsyncSocketAdapter(socket), server_(server), fd_(socket->GetDescriptor()), datagram_(datagram) {}
  ~BatchingSocket() override { flush(); }  // what it holds still goes

  int SendTo(const void* data, size_t size, const ::rtc::SocketAddress& to) override {
    if (!datagram_) return AsyncSocketAdapter::SendTo(data, size, to);
    Held held{.offset = heldBytes_.size(), .size = size, .to = {}, .toLength = 0};
    held.toLength = static_cast<socklen_t>(to.ToSockAddrStorage(&held.to));
    if (held.toLength == 0) return AsyncSocketAdapter::SendTo(data, size, to);  // let it report the error
    if (held_.empty()) server_.holding_.push_back(this);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    heldBytes_.insert(heldBytes_.end(), bytes, bytes + size);
    held_.push_back(held);
    if (held_.size() == kBatch) flush();
    return static_cast<int>(size);
  }

  int Send(const void* data, size_t size) override {
    flush();  // in order with what is held
    return AsyncSocketAdapter::Send(data, size);
  }

  int Close() override {
    flush();
    return AsyncSocketAdapter::Close();
  }

  // Sends what is held, as far as the kernel takes it, and leaves the server's list; a packet
  // the kernel refuses is dropped, as a full or failing socket drops it anyway, and the
  // protocols above resend what they need.
  void flush() {
    thread_local std::array<mmsghdr, kBatch> headers;
    thread_local std::array<iovec, kBatch> vectors;
    std::size_t next = 0;
    while (next < held_.size()) {
      const std::size_t count = std::min(held_.size() - next, kBatch);
      for (std::size_t i = 0; i < count; ++i) {
        Held& held = held_[next + i];
        vectors[i] = {heldBytes_.data() + held.offset, held.size};
        headers[i] = {};
        headers[i].msg_hdr.msg_name = &held.to;
        headers[i].msg_hdr.msg_namelen = held.toLength;
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
      }
      const int sent = sendmmsg(fd_, headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        next += static_cast<std::size_t>(sent);
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;  // the socket is full: the rest is dropped
      ++next;  // this packet failed (an unreachable network, say); those after it still go
    }
    if (!held_.empty()) std::erase(server_.holding_, this);
    held_.clear();
    heldBytes_.clear();
  }

 protected:
  void OnReadEvent(::rtc::Socket* socket) override {
    AsyncSocketAdapter::OnReadEvent(socket);
    server_.flushAll();
  }
  void OnWriteEvent(::rtc::Socket* socket) override {
    AsyncSocketAdapter::OnWriteEvent(socket);
    server_.flushAll();
  }

 private:
  struct Held {
    std::size_t offset, size;  // in heldBytes_
    sockaddr_storage to;
    socklen_t toLength;
  };

  PeerSocketServer& server_;
  const int fd_;
  const bool datagram_;
  std::vector<std::uint8_t> heldBytes_;
  std::vector<Held> held_;
};

::rtc::Socket* PeerSocketServer::batching(::rtc::Socket* socket) {
  if (!socket) return nullptr;
  int type = 0;
  socklen_t length = sizeof type;
  auto* dispatcher = static_cast<::rtc::SocketDispatcher*>(socket);
  getsockopt(dispatcher->GetDescriptor(), SOL_SOCKET, SO_TYPE, &type, &length);
  return new BatchingSocket(*this, dispatcher, type == SOCK_DGRAM);
}

::rtc::Socket* PeerSocketServer::CreateSocket(int family, int type) {
  ::rtc::Socket* socket = PhysicalSocketServer::CreateSocket(family, type);
  if (socket && type == SOCK_DGRAM) {
    // A smaller buffer than asked for is still a working socket.
    socket->SetOption(::rtc::Socket::OPT_RCVBUF, kUdpBufferBytes);
    socket->SetOption(::rtc::Socket::OPT_SNDBUF, kUdpBufferBytes);
  }
  return batching(socket);
}

::rtc::Socket* PeerSocketServer::WrapSocket(int fd) { return batching(PhysicalSocketServer::WrapSocket(fd)); }

bool PeerSocketServer::Wait(webrtc::TimeDelta maxWait, bool processIo) {
  flushAll();
  return PhysicalSocketServer::Wait(maxWait, processIo);
}

void PeerSocketServer::flushAll() {
  // Each flush takes its socket off the list.
  while (!holding_.empty()) holding_.back()->flush();
}

}  // namespace velmo::rtc
