#include "util/datagram_batch.hpp"

#include <algorithm>
#include <array>
#include <cerrno>

namespace velmo::util {

void DatagramBatch::Add(const void* data, std::size_t size, const sockaddr_storage& to, socklen_t toLength) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  held_.push_back({bytes_.size(), size, to, toLength});
  bytes_.insert(bytes_.end(), bytes, bytes + size);
}

int DatagramBatch::SendOn(int fd) {
  std::array<mmsghdr, kPerCall> headers;
  std::array<iovec, kPerCall> vectors;
  int failure = 0;
  std::size_t next = 0;
  while (next < held_.size()) {
    const std::size_t count = std::min(held_.size() - next, kPerCall);
    for (std::size_t i = 0; i < count; ++i) {
      Held& held = held_[next + i];
      vectors[i] = {bytes_.data() + held.offset, held.size};
      headers[i] = {};
      headers[i].msg_hdr.msg_name = &held.to;
      headers[i].msg_hdr.msg_namelen = held.toLength;
      headers[i].msg_hdr.msg_iov = &vectors[i];
      headers[i].msg_hdr.msg_iovlen = 1;
    }
    const int sent = sendmmsg(fd, headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      next += static_cast<std::size_t>(sent);
      continue;
    }
    failure = errno;
    if (failure == EAGAIN || failure == EWOULDBLOCK) break;
    ++next;
  }
  held_.clear();
  bytes_.clear();
  return failure;
}

}  // namespace velmo::util
