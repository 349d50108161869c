#include "rtc/peer_socket_server.hpp"

#include <algorithm>
#include <cstddef>

#include <rtc_base/async_socket.h>

#include "util/datagram_batch.hpp"

namespace velmo::rtc {

namespace {

// Datagrams a socket holds before it sends them: a task that sends a whole frame lets its first
// packets leave while it is still handing over the rest.
constexpr std::size_t kHoldAtMost = 32;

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
    sockaddr_storage address{};
    const auto length = static_cast<socklen_t>(to.ToSockAddrStorage(&address));
    if (length == 0) return AsyncSocketAdapter::SendTo(data, size, to);  // let it report the error
    if (held_.Empty()) server_.holding_.push_back(this);
    held_.Add(data, size, address, length);
    if (held_.Size() == kHoldAtMost) flush();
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

  // Sends what is held (util::DatagramBatch says what becomes of a datagram the kernel refuses;
  // the protocols above resend what they need) and leaves the server's list.
  void flush() {
    if (held_.Empty()) return;
    held_.SendOn(fd_);
    std::erase(server_.holding_, this);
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
  PeerSocketServer& server_;
  const int fd_;
  const bool datagram_;
  util::DatagramBatch held_;
};

::rtc::Socket* PeerSocketServer::batching(::rtc::Socket* socket, bool datagram) {
  if (!socket) return nullptr;
  return new BatchingSocket(*this, static_cast<::rtc::SocketDispatcher*>(socket), datagram);
}

::rtc::Socket* PeerSocketServer::CreateSocket(int family, int type) {
  ::rtc::Socket* socket = PhysicalSocketServer::CreateSocket(family, type);
  if (socket && type == SOCK_DGRAM) {
    // A smaller buffer than asked for is still a working socket.
    socket->SetOption(::rtc::Socket::OPT_RCVBUF, kUdpBufferBytes);
    socket->SetOption(::rtc::Socket::OPT_SNDBUF, kUdpBufferBytes);
  }
  return batching(socket, type == SOCK_DGRAM);
}

::rtc::Socket* PeerSocketServer::WrapSocket(int fd) {
  return batching(PhysicalSocketServer::WrapSocket(fd), /*datagram=*/false);  // only accepted connections
}

bool PeerSocketServer::Wait(webrtc::TimeDelta maxWait, bool processIo) {
  flushAll();
  return PhysicalSocketServer::Wait(maxWait, processIo);
}

void PeerSocketServer::flushAll() {
  // Each flush takes its socket off the list.
  while (!holding_.empty()) holding_.back()->flush();
}

}  // namespace velmo::rtc
