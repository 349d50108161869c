/*
 * Counts live TURN allocations per client IP and gates new ones. ShouldRedirect runs for each
 * request; it lets through clients that already hold an allocation and clients under the limit,
 * and it remembers the IP it admitted. LeaseForNewAllocation then turns that IP into a Lease. The
 * Lease's constructor and destructor raise and lower the shared count under the mutex.
 */
#include "relay/allocation_limit.hpp"

namespace velmo::relay {

AllocationCounts::Lease::Lease(AllocationCounts& counts, ::rtc::IPAddress ip) : counts_(counts), ip_(ip) {
  std::lock_guard lock(counts_.mu_);
  ++counts_.live_[ip_];
}

AllocationCounts::Lease::~Lease() {
  std::lock_guard lock(counts_.mu_);
  // The entry is erased at zero, so the map holds only IPs with live allocations and count returns
  // 0 for the rest.
  if (--counts_.live_[ip_] == 0) counts_.live_.erase(ip_);
}

int AllocationCounts::count(const ::rtc::IPAddress& ip) const {
  std::lock_guard lock(mu_);
  auto it = live_.find(ip);
  return it == live_.end() ? 0 : it->second;
}

AllocationLimit::AllocationLimit(const cricket::TurnServer& turn, AllocationCounts& counts, int perIP,
                                 ::rtc::SocketAddress self)
    : turn_(turn), counts_(counts), perIP_(perIP), self_(self) {}

bool AllocationLimit::ShouldRedirect(const ::rtc::SocketAddress& client, ::rtc::SocketAddress* out) {
  // Clearing first keeps an admission from an earlier request from producing a lease for this one.
  admitted_.reset();
  // A retransmission or refresh of its own allocation: a client always reaches the same thread.
  for (const auto& [conn, allocation] : turn_.allocations())
    if (conn.src() == client) return false;
  if (counts_.count(client.ipaddr()) < perIP_) {
    admitted_ = client.ipaddr();
    return false;
  }
  *out = self_;
  return true;
}

std::unique_ptr<AllocationCounts::Lease> AllocationLimit::LeaseForNewAllocation() {
  if (!admitted_) return nullptr;
  auto lease = std::make_unique<AllocationCounts::Lease>(counts_, *admitted_);
  admitted_.reset();
  return lease;
}

}  // namespace velmo::relay
