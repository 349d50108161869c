#include "relay/relay.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>

#include <p2p/base/turn_server.h>
#include <rtc_base/async_udp_socket.h>
#include <rtc_base/ip_address.h>
#include <rtc_base/logging.h>
#include <rtc_base/thread.h>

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

// Limits live allocations per client address. The TURN layer asks before it handles an
// allocation request; a client at its limit is sent to an "alternate server" that is this
// relay again, which TURN clients do not follow twice, so the request fails.
class AllocationLimit : public cricket::TurnRedirectInterface {
 public:
  AllocationLimit(const cricket::TurnServer& turn, int perIP, ::rtc::SocketAddress self)
      : turn_(turn), perIP_(perIP), self_(self) {}

  bool ShouldRedirect(const ::rtc::SocketAddress& client, ::rtc::SocketAddress* out) override {
    int mine = 0;
    for (const auto& [conn, allocation] : turn_.allocations()) {
      if (conn.src() == client) return false;  // a retransmission or refresh of its own allocation
      if (conn.src().ipaddr() == client.ipaddr()) ++mine;
    }
    if (mine < perIP_) return false;
    *out = self_;
    return true;
  }

 private:
  const cricket::TurnServer& turn_;
  const int perIP_;
  const ::rtc::SocketAddress self_;
};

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

}  // namespace

struct Server::Impl {
  std::unique_ptr<::rtc::Thread> thread;  // runs the TURN server and every socket of it
  std::unique_ptr<TimeLimitedAuth> auth;  // outlives turn, which only points at it
  std::unique_ptr<AllocationLimit> limit;  // the same
  std::unique_ptr<cricket::TurnServer> turn;
  ::rtc::SocketAddress local;

  ~Impl() { close(); }

  void close() {
    if (!thread) return;
    thread->BlockingCall([this] { turn.reset(); });  // its sockets and allocations go with it
    thread->Stop();
    thread.reset();
    auth.reset();
    limit.reset();
  }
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

  auto bindAddr = resolveListenAddr(config.ListenAddr);
  if (!bindAddr) return util::fail("relay: слушать " + config.ListenAddr + ": " + bindAddr.error().message);

  // The library's own log reports every odd packet; ours must not carry it.
  ::rtc::LogMessage::LogToDebug(::rtc::LS_NONE);

  auto impl = std::make_unique<Server::Impl>();
  impl->thread = ::rtc::Thread::CreateWithSocketServer();
  impl->thread->SetName("relay", nullptr);
  impl->thread->Start();

  std::optional<util::Error> failure;
  impl->thread->BlockingCall([&] {
    ::rtc::SocketServer* sockets = impl->thread->socketserver();
    int err = 0;
    auto socket = BindUdp(*sockets, *bindAddr, err);
    if (!socket) {
      failure = util::Error("relay: слушать " + config.ListenAddr + ": bind: " + errnoText(err));
      return;
    }
    auto* listener = new ::rtc::AsyncUDPSocket(socket.release());
    if (config.MinPort == 0 || config.MaxPort == 0 || config.MinPort > config.MaxPort) {
      delete listener;  // the listener is closed when the TURN server cannot be made
      failure = util::Error("relay: некорректный диапазон портов " + std::to_string(config.MinPort) + "-" +
                            std::to_string(config.MaxPort));
      return;
    }
    impl->local = listener->GetLocalAddress();
    impl->auth = std::make_unique<TimeLimitedAuth>(config.Secret);
    impl->turn = std::make_unique<cricket::TurnServer>(impl->thread.get());
    impl->turn->set_realm(config.Realm);
    impl->turn->set_auth_hook(impl->auth.get());
    // Permissions for private, loopback and link-local peers are refused with 403.
    impl->turn->set_reject_private_addresses(!config.AllowPrivatePeers);
    impl->limit = std::make_unique<AllocationLimit>(
        *impl->turn, config.MaxAllocationsPerIP > 0 ? config.MaxAllocationsPerIP : kDefaultAllocationsPerIP,
        impl->local);
    impl->turn->set_redirect_hook(impl->limit.get());
    impl->turn->AddInternalSocket(listener, cricket::PROTO_UDP);  // the TURN server owns it now
    impl->turn->SetExternalSocketFactory(
        new RelayedSocketFactory(sockets, publicIP, config.MinPort, config.MaxPort, config.AllowPrivatePeers),
        ::rtc::SocketAddress(::rtc::IPAddress(INADDR_ANY), 0));
  });
  if (failure) return std::unexpected(*failure);  // impl's destructor stops the thread
  return std::make_unique<Server>(std::move(impl));
}

}  // namespace velmo::relay
