#pragma once
// Connection attempts per client address, counted in fixed windows.

#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmo::signal {

class connLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  connLimiter(int max, Clock::duration window) : max_(max), window_(window) {}

  // Counts one attempt from addr; false once the window's allowance is used up.
  bool allow(const std::string& addr, Clock::time_point now = Clock::now());

  // Forgets every bucket whose window ended before now (the server calls it once a window).
  void sweep(Clock::time_point now = Clock::now());

  Clock::duration window() const { return window_; }
  std::size_t buckets() const;

 private:
  struct ipBucket {
    int count;
    Clock::time_point reset;
  };

  mutable std::mutex mu_;
  std::unordered_map<std::string, ipBucket> seen_;
  const int max_;
  const Clock::duration window_;
};

}  // namespace velmo::signal
