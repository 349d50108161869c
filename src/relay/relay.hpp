#pragma once
// The TURN relay (UDP, long-term credentials of the time-limited scheme in credentials.hpp)
// that the rendezvous server runs beside itself for peers that cannot reach each other.
// It serves on several threads, each a TURN server of its own; a client stays with one.

#include <cstdint>
#include <memory>
#include <string>

#include "relay/credentials.hpp"
#include "util/error.hpp"

namespace velmo::relay {

struct Config {
  std::string ListenAddr;  // "host:port" over IPv4; an empty host or port 0 lets the system choose
  std::string PublicIP;    // announced to clients as the address of their relayed transports
  std::string Realm;
  std::string Secret;
  std::uint16_t MinPort = 0;  // relayed transports take a random port in MinPort..MaxPort
  std::uint16_t MaxPort = 0;
  // Relay to private, loopback and link-local peers too: only for a relay that serves one
  // local network (and for tests on 127.0.0.1).
  bool AllowPrivatePeers = false;
  int MaxAllocationsPerIP = 0;  // live allocations per client address; zero or negative: 16
  // Threads serving clients, each with its own socket on the listening address; the system
  // spreads clients over them by address and port. Zero or negative: one per core.
  int Threads = 0;
};

// A running relay; destroying it closes it.
class Server {
 public:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The local UDP address it listens on, "ip:port".
  std::string addr() const;
  std::uint16_t port() const;

  // Stops the listener and every allocation. Safe to call more than once.
  util::Status Close();

 private:
  std::unique_ptr<Impl> impl_;
};

util::Result<std::unique_ptr<Server>> Start(const Config& config);

}  // namespace velmo::relay
