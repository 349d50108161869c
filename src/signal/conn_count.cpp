/*
 * A mutex-guarded counter: take checks the total cap first, then the per-address cap, and counts
 * the slot in both; release undoes exactly what the matching take did.
 */
#include "signal/conn_count.hpp"

namespace velmo::signal {

bool connCount::take(const std::string& addr, bool perAddr) {
  std::lock_guard lock(mu_);
  if (total_ > 0 && open_ >= total_) return false;
  if (!perAddr) {
    ++open_;
    return true;
  }
  int& mine = byAddr_[addr];
  if (perAddr_ > 0 && mine >= perAddr_) return false;
  ++mine;
  ++open_;
  return true;
}

void connCount::release(const std::string& addr, bool perAddr) {
  std::lock_guard lock(mu_);
  if (!perAddr) {
    --open_;
    return;
  }
  auto it = byAddr_.find(addr);
  if (it == byAddr_.end()) return;
  --open_;
  // Erasing an address when its count reaches zero keeps the map limited to addresses that hold
  // slots now.
  if (--it->second <= 0) byAddr_.erase(it);
}

std::size_t connCount::open() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(open_);
}

}  // namespace velmo::signal
