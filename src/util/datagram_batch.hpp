#pragma once
// Datagrams held to leave together: a sender that has several to send makes one sendmmsg
// system call for up to 32 messages instead of one call each. And where several in a row go
// to one address at one size (a burst of full packets), they leave as one message that the
// kernel cuts into those datagrams (UDP segmentation offload): the stack below the socket,
// from routing to the device, is passed once for the run instead of once per datagram.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmo::util {

class DatagramBatch {
 public:
  // A copy of the datagram, to go to `to`.
  void Add(const void* data, std::size_t size, const sockaddr_storage& to, socklen_t toLength);

  bool Empty() const { return held_.empty(); }
  std::size_t Size() const { return held_.size(); }

  // Sends everything held on `fd` as far as the kernel takes it and empties the batch. A
  // datagram the kernel refuses is dropped, as a full or failing socket drops it anyway: when
  // the socket is full the rest go with it, after any other failure (an unreachable network,
  // say) the ones behind it still go. The last failure's errno, or 0.
  int SendOn(int fd);

 private:
  struct Held {
    std::size_t offset, size;  // in bytes_
    sockaddr_storage to;
    socklen_t toLength;
  };
  // How many datagrams from held_[first] on leave as one message.
  std::size_t runFrom(std::size_t first) const;

  std::vector<std::uint8_t> bytes_;
  std::vector<Held> held_;
  // Cleared when the kernel refuses a run cut into datagrams (a socket or device that cannot
  // segment): from then on each datagram leaves as a message of its own.
  bool segmenting_ = true;
};

}  // namespace velmo::util
