/*
 * Fixed-window counting: allow starts a fresh bucket with count 1 on an address's first attempt or
 * once its window has passed, and sweep drops expired buckets so the map stays bounded.
 */
#include "signal/limiter.hpp"

#include <algorithm>

namespace velmo::signal {

bool connLimiter::allow(const std::string& addr, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = seen_.find(addr);
  if (it == seen_.end() || now > it->second.reset) {
    seen_.insert_or_assign(addr, ipBucket{1, now + window_});
    return true;
  }
  // With max_ 120, attempts 1 to 120 in a window pass and the 121st is refused until the window's
  // end.
  if (it->second.count >= max_) return false;
  ++it->second.count;
  return true;
}

void connLimiter::sweep(Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::erase_if(seen_, [&](const auto& entry) { return entry.second.reset < now; });
}

std::size_t connLimiter::buckets() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

}  // namespace velmo::signal
