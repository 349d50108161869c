#pragma once
// The rendezvous server: WebSocket endpoint "/ws" where hosts register and viewers find
// them, "/healthz", and any routes an embedding program adds.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <boost/beast/http.hpp>

#include "util/error.hpp"

namespace velmo::signal {

struct TURNOptions {
  std::string ListenAddr;  // UDP listen address of the relay
  std::string PublicIP;    // address the relay announces for relayed transports
  std::string PublicURL;   // TURN URL handed to clients
  std::string Realm;
  std::string Secret;      // shared secret of the time-limited credentials
  std::uint16_t MinPort = 0;
  std::uint16_t MaxPort = 0;
  std::chrono::seconds TTL{0};  // zero or negative: 10 minutes
  bool AllowPrivatePeers = false;  // relay to private, loopback and link-local peers (LAN-only use)
  int MaxAllocationsPerIP = 0;     // live relay allocations per client address; zero or negative: 16
};

// Told when an ID comes online or goes offline.
class PresenceSink {
 public:
  virtual ~PresenceSink() = default;
  virtual void SetOnline(const std::string& id, bool online) = 0;
};

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;
using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;
// A handler that is also told the client's address, as the connection limit counts it.
using HttpClientHandler = std::function<HttpResponse(const HttpRequest&, const std::string& clientAddr)>;

// Exact-path HTTP routes, any method. A route added as blocking runs on the server's small
// pool of worker threads (kWorkerThreads) instead of the threads that carry every socket, so
// that its database work or password hashing never holds up signalling.
class Routes {
 public:
  struct Route {
    HttpClientHandler handler;
    bool blocking = false;
  };

  void Handle(std::string path, HttpHandler handler);
  void HandleWithClient(std::string path, HttpClientHandler handler);
  void HandleBlocking(std::string path, HttpClientHandler handler);
  const Route* find(std::string_view path) const;

 private:
  std::map<std::string, Route, std::less<>> routes_;
};

inline constexpr int kWorkerThreads = 4;

struct Options {
  std::string Addr;     // ":8080" when empty
  std::string TLSCert;  // TLS only when both files are given
  std::string TLSKey;
  bool ReloadTLSOnHangup = false;  // read both files again on SIGHUP (for the command line)
  int RatePerMin = 0;   // zero or negative: 120
  // The proxies, as comma-separated CIDR ranges, whose connections carry their client's
  // address in X-Forwarded-For (see client_ip.hpp); empty: none.
  std::string TrustProxy;
  // Open connections at once. Per client address (the socket's; a trusted proxy's are not
  // counted per address): zero or negative means 64. In all: zero or negative means half the
  // process's open-file limit, the rest being left to the relay and the server itself.
  int MaxConnsPerIP = 0;
  int MaxConns = 0;
  std::optional<TURNOptions> TURN;
  std::function<void(Routes&)> Extra;
  std::shared_ptr<PresenceSink> Presence;
};

// Protocol timings. Production uses the defaults; tests shorten them.
struct Timing {
  std::chrono::steady_clock::duration limiterWindow = std::chrono::seconds(60);
  std::chrono::steady_clock::duration readDeadline = std::chrono::seconds(90);
  std::chrono::steady_clock::duration pingPeriod = std::chrono::seconds(30);
  std::chrono::steady_clock::duration writeDeadline = std::chrono::seconds(10);
  std::chrono::steady_clock::duration headerTimeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration shutdownLimit = std::chrono::seconds(5);
};

inline constexpr std::size_t kReadLimit = 262144;
inline constexpr std::size_t kSendQueue = 64;
// A slow reader's queue also stops at this many bytes (64 messages could be 16 MiB).
inline constexpr std::size_t kSendQueueBytes = 1024 * 1024;

// One server: Listen starts the TURN relay when one is configured and binds, Serve runs until
// the token fires or the listener fails. The relay closes when Serve returns or the server goes.
class Server {
 public:
  explicit Server(Options options, Timing timing = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port (useful with port 0).
  util::Result<std::uint16_t> Listen();
  util::Status Serve(std::stop_token stop);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Serves until stop is requested (then the result of a graceful shutdown) or the listener fails.
util::Status Run(std::stop_token stop, Options options);

// Run with only the address and a stop that never comes; what the command line calls.
util::Status ListenAndServe(const std::string& addr);

}  // namespace velmo::signal
