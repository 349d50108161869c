/*
 * AttemptCounter counts attempts per key in fixed windows under one mutex. Exhausted only reads.
 * Count starts a fresh window when the old one has passed, then adds one. For example, with max 5
 * and a 60-second window, five counts at t=0 block the key until t=60. At most once per window, a
 * sweep drops expired buckets.
 */
#include "accounts/attempts.hpp"

#include <iterator>

namespace velmo::accounts {

bool AttemptCounter::Exhausted(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mu_);
  auto it = buckets_.find(key);
  return it != buckets_.end() && now < it->second.reset && it->second.count >= max_;
}

void AttemptCounter::Count(const std::string& key, std::int64_t now) {
  std::lock_guard lock(mu_);
  sweepLocked(now);
  Bucket& b = buckets_[key];
  if (now >= b.reset) b = {0, now + window_};
  ++b.count;
}

void AttemptCounter::Forget(const std::string& key) {
  std::lock_guard lock(mu_);
  buckets_.erase(key);
}

// Old buckets go once a window, so addresses seen once do not pile up.
void AttemptCounter::sweepLocked(std::int64_t now) {
  if (now < nextSweep_) return;
  nextSweep_ = now + window_;
  for (auto it = buckets_.begin(); it != buckets_.end();) it = now >= it->second.reset ? buckets_.erase(it) : std::next(it);
}

}  // namespace velmo::accounts
