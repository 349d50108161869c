#pragma once
// Open connections per client address and in total. Every open socket costs a descriptor
// until it closes, so sockets that are merely held open (never upgraded, never speaking) could
// otherwise take the server off the network; the limiter counts only attempts per minute.

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmo::signal {

class connCount {
 public:
  // A limit of zero or less means none.
  connCount(int perAddr, int total) : perAddr_(perAddr), total_(total) {}

  // Takes a slot for a connection from addr; false when addr or the server has no room.
  // With perAddr false the connection counts only towards the total (a trusted proxy
  // carries many clients).
  bool take(const std::string& addr, bool perAddr = true);
  // Gives back a slot that take granted, with the same arguments.
  void release(const std::string& addr, bool perAddr = true);

  std::size_t open() const;

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, int> byAddr_;
  int open_ = 0;
  const int perAddr_;
  const int total_;
};

}  // namespace velmo::signal
