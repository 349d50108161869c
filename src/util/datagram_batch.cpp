#include "util/datagram_batch.hpp"

#include <netinet/udp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace velmo::util {

namespace {

constexpr std::size_t kPerCall = 32;  // messages per sendmmsg

// A run holds at most this many datagrams and bytes: the kernel takes up to 64 segments, and
// all of them must fit in one IP packet's length.
constexpr std::size_t kMaxRunDatagrams = 64;
constexpr std::size_t kMaxRunBytes = 60'000;
// Only datagrams that fit an Ethernet frame are cut from a run: the kernel refuses a segment
// larger than the path's MTU, and larger datagrams are rare enough to leave one by one.
constexpr std::size_t kMaxSegment = 1472;

union SegmentControl {
  char bytes[CMSG_SPACE(sizeof(std::uint16_t))];
  cmsghdr aligned;
};

}  // namespace

void DatagramBatch::Add(const void* data, std::size_t size, const sockaddr_storage& to, socklen_t toLength) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  held_.push_back({bytes_.size(), size, to, toLength});
  bytes_.insert(bytes_.end(), bytes, bytes + size);
}

std::size_t DatagramBatch::runFrom(std::size_t first) const {
  const Held& head = held_[first];
  if (!segmenting_ || head.size == 0 || head.size > kMaxSegment) return 1;
  std::size_t end = first + 1, bytes = head.size;
  while (end < held_.size() && end - first < kMaxRunDatagrams) {
    const Held& next = held_[end];
    if (next.size == 0 || next.size > head.size || bytes + next.size > kMaxRunBytes) break;
    if (next.toLength != head.toLength || std::memcmp(&next.to, &head.to, head.toLength) != 0) break;
    bytes += next.size;
    ++end;
    if (next.size < head.size) break;  // only the last segment may be shorter
  }
  return end - first;
}

int DatagramBatch::SendOn(int fd) {
  std::array<mmsghdr, kPerCall> headers;
  std::array<iovec, kPerCall> vectors;
  std::array<SegmentControl, kPerCall> controls;
  std::array<std::size_t, kPerCall + 1> starts;  // the first datagram of each message, and the end
  int failure = 0;
  std::size_t next = 0;
  while (next < held_.size()) {
    std::size_t messages = 0;
    starts[0] = next;
    while (messages < kPerCall && starts[messages] < held_.size()) {
      const std::size_t first = starts[messages], count = runFrom(first);
      starts[messages + 1] = first + count;
      const Held& head = held_[first];
      const Held& last = held_[first + count - 1];
      // Datagrams are held back to back, so a run is one stretch of bytes_.
      vectors[messages] = {bytes_.data() + head.offset, last.offset + last.size - head.offset};
      mmsghdr& header = headers[messages];
      header = {};
      header.msg_hdr.msg_name = const_cast<sockaddr_storage*>(&head.to);
      header.msg_hdr.msg_namelen = head.toLength;
      header.msg_hdr.msg_iov = &vectors[messages];
      header.msg_hdr.msg_iovlen = 1;
      if (count > 1) {
        header.msg_hdr.msg_control = controls[messages].bytes;
        header.msg_hdr.msg_controllen = sizeof controls[messages].bytes;
        cmsghdr* control = CMSG_FIRSTHDR(&header.msg_hdr);
        control->cmsg_level = SOL_UDP;
        control->cmsg_type = UDP_SEGMENT;
        control->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        const auto segment = static_cast<std::uint16_t>(head.size);
        std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
      }
      ++messages;
    }
    const int sent = sendmmsg(fd, headers.data(), static_cast<unsigned>(messages), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      next = starts[static_cast<std::size_t>(sent)];
      continue;
    }
    failure = errno;
    if (failure == EAGAIN || failure == EWOULDBLOCK) break;
    const bool wasRun = starts[1] - starts[0] > 1;
    if (wasRun && (failure == EIO || failure == EINVAL)) {
      segmenting_ = false;  // the same datagrams go again, one by one
      failure = 0;
      continue;
    }
    next = starts[1];  // the refused message is dropped; all of it went to one address
  }
  held_.clear();
  bytes_.clear();
  return failure;
}

}  // namespace velmo::util
