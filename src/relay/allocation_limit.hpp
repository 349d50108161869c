#pragma once
// Limits live allocations per client address across all of the relay's threads. Each thread's
// TURN server asks its AllocationLimit before it handles an allocation request; a client at its
// limit is sent to an "alternate server" that is this relay again, which TURN clients do not
// follow twice, so the request fails. An allocation that is made holds a lease on its client
// address's count, kept with its relayed socket, so the count falls when the allocation ends.

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <p2p/base/turn_server.h>
#include <rtc_base/ip_address.h>
#include <rtc_base/socket_address.h>

namespace velmo::relay {

// Live allocations per client address, shared by the relay's threads.
class AllocationCounts {
 public:
  // Counts one allocation of ip until the lease is destroyed.
  class Lease {
   public:
    Lease(AllocationCounts& counts, ::rtc::IPAddress ip);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

   private:
    AllocationCounts& counts_;
    const ::rtc::IPAddress ip_;
  };

  int count(const ::rtc::IPAddress& ip) const;

 private:
  mutable std::mutex mu_;
  std::map<::rtc::IPAddress, int> live_;
};

// One thread's check. Requests handled at the same moment on different threads may each see
// one allocation less than there is, so a client may reach its limit plus one per other thread.
class AllocationLimit : public cricket::TurnRedirectInterface {
 public:
  AllocationLimit(const cricket::TurnServer& turn, AllocationCounts& counts, int perIP, ::rtc::SocketAddress self);

  bool ShouldRedirect(const ::rtc::SocketAddress& client, ::rtc::SocketAddress* out) override;

  // The lease for the allocation that the request just let through is making; null when no
  // request was let through since the last lease. Called on the same thread, while the TURN
  // server makes the allocation's relayed socket.
  std::unique_ptr<AllocationCounts::Lease> LeaseForNewAllocation();

 private:
  const cricket::TurnServer& turn_;
  AllocationCounts& counts_;
  const int perIP_;
  const ::rtc::SocketAddress self_;
  std::optional<::rtc::IPAddress> admitted_;
};

}  // namespace velmo::relay
