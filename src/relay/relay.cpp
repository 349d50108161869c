#include "relay/relay.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <p2p/base/turn_server.h>
#include <rtc_base/ip_address.h>
#include <rtc_base/logging.h>
#include <rtc_base/physical_socket_server.h>
#include <rtc_base/thread.h>

#include "relay/allocation_limit.hpp"
#include "relay/relayed_sockets.hpp"
#include "relay/udp_socket.hpp"
#include "util/quote.hpp"

namespace velmo::relay {

namespace {

// Hands the TURN layer the key of each authenticated request.
class TimeLimitedAuth : public cricket::TurnAuthInterface {
 public:
  explicit TimeLimitedAuth(std::string secret) : check_(std::move(secret)) {}

  bool GetKey(absl::string_view username, absl::string_view realm, std::string* key) override {
    auto k = check_.LongTermKey(std::string_view(username.data(), username.size()),
                                std::string_view(realm.data(), realm.size()));
    if (!k) return false;
    *key = std::move(*k);
    return true;
  }

 private:
  CredentialCheck check_;
};

constexpr int kDefaultAllocationsPerIP = 16;

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// "host:port", ":port" or "" as an IPv4 socket address.
util::Result<::rtc::SocketAddress> resolveListenAddr(const std::string& addr) {
  std::string host, port;
  if (!addr.empty()) {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return util::fail("address " + addr + ": missing port in address");
    host = addr.substr(0, colon);
    port = addr.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? "0" : port.c_str(), &hints, &found);
  if (rc != 0) return util::fail("lookup " + addr + ": " + gai_strerror(rc));
  ::rtc::SocketAddress result;
  result.FromSockAddr(*reinterpret_cast<const sockaddr_in*>(found->ai_addr));
  freeaddrinfo(found);
  return result;
}

// The listening address with its port chosen. It must be free for a socket that does not share
// it: the relay's own sockets share the address among themselves (SO_REUSEPORT), and a second
// relay started on it by mistake must fail rather than silently take part of its clients.
util::Result<::rtc::SocketAddress> claimAddress(const ::rtc::SocketAddress& wanted) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return util::fail("socket: " + errnoText(errno));
  sockaddr_storage storage{};
  socklen_t len = static_cast<socklen_t>(wanted.ToSockAddrStorage(&storage));
  std::optional<util::Error> failure;
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), len) != 0)
    failure = util::Error("bind: " + errnoText(errno));
  else if (len = sizeof storage; getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0)
    failure = util::Error("getsockname: " + errnoText(errno));
  ::close(fd);
  if (failure) return std::unexpected(*failure);
  ::rtc::SocketAddress chosen;
  chosen.FromSockAddr(*reinterpret_cast<const sockaddr_in*>(&storage));
  return chosen;
}

int threadCount(int wanted) {
  if (wanted > 0) return wanted;
  return std::max(1u, std::thread::hardware_concurrency());
}

// One thread of the relay: a TURN server with its own listening socket on the shared address,
// its allocations and their relayed sockets.
struct Worker {
  std::unique_ptr<::rtc::Thread> thread;
  ::rtc::PhysicalSocketServer* sockets = nullptr;  // the thread's own
  std::unique_ptr<TimeLimitedAuth> auth;           // outlives turn, which only points at it
  std::unique_ptr<AllocationLimit> limit;          // the same
  std::unique_ptr<cricket::TurnServer> turn;

  Worker() {
    auto owned = std::make_unique<::rtc::PhysicalSocketServer>();
    sockets = owned.get();
    thread = std::make_unique<::rtc::Thread>(std::move(owned));
    thread->SetName("relay", nullptr);
    thread->Start();
  }

  ~Worker() {
    thread->BlockingCall([this] { turn.reset(); });  // its sockets and allocations go with it
    thread->Stop();
  }

  // Runs on the thread.
  std::optional<util::Error> serve(const Config& config, const ::rtc::SocketAddress& address,
                                   const ::rtc::IPAddress& publicIP, AllocationCounts& counts) {
    int err = 0;
    const int fd = BindSharedUdp(address, err);
    if (fd < 0) return util::Error("relay: слушать " + config.ListenAddr + ": bind: " + errnoText(err));
    auto* listener = new UdpSocket(*sockets, fd);
    auth = std::make_unique<TimeLimitedAuth>(config.Secret);
    turn = std::make_unique<cricket::TurnServer>(thread.get());
    turn->set_realm(config.Realm);
    turn->set_auth_hook(auth.get());
    // Permissions for private, loopback and link-local peers are refused with 403.
    turn->set_reject_private_addresses(!config.AllowPrivatePeers);
    limit = std::make_unique<AllocationLimit>(
        *turn, counts, config.MaxAllocationsPerIP > 0 ? config.MaxAllocationsPerIP : kDefaultAllocationsPerIP,
        address);
    turn->set_redirect_hook(limit.get());
    turn->AddInternalSocket(listener, cricket::PROTO_UDP);  // the TURN server owns it now
    turn->SetExternalSocketFactory(new RelayedSocketFactory(sockets, limit.get(), publicIP, config.MinPort,
                                                            config.MaxPort, config.AllowPrivatePeers),
                                   ::rtc::SocketAddress(::rtc::IPAddress(INADDR_ANY), 0));
    return std::nullopt;
  }
};

}  // namespace

struct Server::Impl {
  AllocationCounts counts;  // outlives the workers, whose relayed sockets hold leases on it
  std::vector<std::unique_ptr<Worker>> workers;
  ::rtc::SocketAddress local;

  void close() { workers.clear(); }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() = default;

std::string Server::addr() const { return impl_->local.ToString(); }
std::uint16_t Server::port() const { return impl_->local.port(); }

util::Status Server::Close() {
  impl_->close();
  return {};
}

util::Result<std::unique_ptr<Server>> Start(const Config& config) {
  ::rtc::IPAddress publicIP;
  if (!::rtc::IPFromString(config.PublicIP, &publicIP))
    return util::fail("relay: некорректный public ip " + util::quote(config.PublicIP));
  if (config.MinPort == 0 || config.MaxPort == 0 || config.MinPort > config.MaxPort)
    return util::fail("relay: некорректный диапазон портов " + std::to_string(config.MinPort) + "-" +
                      std::to_string(config.MaxPort));

  auto bindAddr = resolveListenAddr(config.ListenAddr);
  if (!bindAddr) return util::fail("relay: слушать " + config.ListenAddr + ": " + bindAddr.error().message);
  auto address = claimAddress(*bindAddr);
  if (!address) return util::fail("relay: слушать " + config.ListenAddr + ": " + address.error().message);

  // The library's own log reports every odd packet; ours must not carry it.
  ::rtc::LogMessage::LogToDebug(::rtc::LS_NONE);

  auto impl = std::make_unique<Server::Impl>();
  impl->local = *address;
  for (int i = threadCount(config.Threads); i > 0; --i) {
    auto worker = std::make_unique<Worker>();
    auto failure = worker->thread->BlockingCall(
        [&] { return worker->serve(config, *address, publicIP, impl->counts); });
    if (failure) return std::unexpected(*failure);  // the workers' destructors stop their threads
    impl->workers.push_back(std::move(worker));
  }
  return std::make_unique<Server>(std::move(impl));
}

}  // namespace velmo::relay
