// The real `velmo -server` process under hostile clients: while each kind of abuse runs, a
// well-behaved host (with its device key and proof) and a viewer must still pair, the
// server's memory and log must stay bounded, and nobody may take the host's ID.
//
// The attackers connect from 127.0.0.2 and up, the well-behaved clients from 127.0.0.1, so
// the limits per client address apply to the attackers only, as they would on a network.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "device/identity.hpp"
#include "device/proof.hpp"
#include "raw_ws.hpp"
#include "support/server_process.hpp"
#include "util/unix_time.hpp"
#include "ws_client.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
using proto::SignalMsg;
using tcp = boost::asio::ip::tcp;
using test::ServerProcess;

constexpr auto kPairingWait = 5s;

// Raw sockets from one attacking address.
class Attacker {
 public:
  explicit Attacker(int lastOctet) : from_(boost::asio::ip::make_address("127.0.0." + std::to_string(lastOctet))) {}

  // A connected socket, or null when the server refused or closed it at once.
  std::shared_ptr<tcp::socket> connect(std::uint16_t port) {
    auto s = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    s->open(tcp::v4(), ec);
    s->bind({from_, 0}, ec);
    s->connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return nullptr;
    sockets_.push_back(s);
    return s;
  }

  // An upgraded WebSocket; null when the upgrade failed.
  std::shared_ptr<tcp::socket> upgraded(std::uint16_t port, int receiveBuffer = 0) {
    auto s = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    s->open(tcp::v4(), ec);
    if (receiveBuffer) s->set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer), ec);
    s->bind({from_, 0}, ec);
    s->connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return nullptr;
    boost::asio::write(*s, boost::asio::buffer(test::kRawUpgrade), ec);
    boost::asio::streambuf reply;
    boost::asio::read_until(*s, reply, "\r\n\r\n", ec);
    if (ec) return nullptr;
    std::string head(boost::asio::buffers_begin(reply.data()), boost::asio::buffers_end(reply.data()));
    if (!head.starts_with("HTTP/1.1 101")) return nullptr;
    sockets_.push_back(s);
    return s;
  }

  static void send(tcp::socket& s, const std::string& json) {
    boost::system::error_code ec;
    boost::asio::write(s, boost::asio::buffer(test::frame(json)), ec);
  }

  // Whether the server closed the socket (reads until end of stream or the wait).
  static bool closedByServer(tcp::socket& s, std::chrono::milliseconds wait) {
    ::timeval tv{static_cast<long>(wait.count() / 1000), static_cast<long>(wait.count() % 1000) * 1000};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::address from_;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
};

// The attacking addresses of one case, each with the sockets it holds open.
class Attackers {
 public:
  Attacker& from(int lastOctet) {
    auto& a = byAddress_[lastOctet];
    if (!a) a = std::make_unique<Attacker>(lastOctet);
    return *a;
  }

 private:
  std::map<int, std::unique_ptr<Attacker>> byAddress_;
};

// A device key, its ID and proven registrations.
struct Device {
  device::Identity identity;

  static Device make(std::uint8_t seedByte) {
    auto id = device::Identity::fromSeed(std::vector<std::uint8_t>(device::kSeedSize, seedByte));
    EXPECT_TRUE(id);
    return {*id};
  }
  std::string id() const { return identity.ConnectionID(); }
  SignalMsg registration(std::int64_t at) const {
    return {.Type = "register", .Name = "честный хост", .DeviceKey = identity.Key(), .DesiredID = id(),
            .KeyProof = device::registrationProof(identity, at), .KeyTime = at};
  }
};

std::string json(const SignalMsg& m) { return proto::marshal(m); }

// The ID a raw registration was given; empty when no "registered" came within 5 s.
std::string registeredID(tcp::socket& s) {
  ::timeval tv{5, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::regex id(R"re("host_id":"(\d{9})")re");
  std::string text;
  char buf[4096];
  for (;;) {
    std::smatch m;
    if (std::regex_search(text, m, id)) return m[1].str();
    ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
    if (n <= 0) return "";
    text.append(buf, static_cast<std::size_t>(n));
  }
}

// The well-behaved pair: the host registers with its proof and gets its own ID, a viewer
// asks for it and the host hears the request. Returns how long the pairing took.
std::optional<std::chrono::milliseconds> pairHonestly(std::uint16_t port, const Device& device) {
  test::WsClient host(port, {}), viewer(port, {});
  EXPECT_TRUE(host.ok() && viewer.ok()) << "well-behaved clients could not connect";
  if (!host.ok() || !viewer.ok()) return std::nullopt;
  auto start = std::chrono::steady_clock::now();
  host.send(device.registration(util::unixSeconds()));
  auto registered = host.recv(kPairingWait);
  EXPECT_TRUE(registered && registered->Type == "registered");
  if (!registered) return std::nullopt;
  EXPECT_EQ(registered->HostID, device.id()) << "the host did not get its own ID";
  viewer.send(SignalMsg{.Type = "connect-request", .HostID = registered->HostID, .Name = "зритель"});
  auto request = host.recv(kPairingWait);
  EXPECT_TRUE(request && request->Type == "connect-request") << "the viewer did not reach the host";
  if (!request || request->Type != "connect-request") return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(HostileClients, TheServerStaysUsableAndKeepsEveryoneInBounds) {
  const Device honest = Device::make(1);
  struct Case {
    const char* name;
    // Runs the abuse against the server at `port`; keeps its sockets in `attacker`.
    std::function<void(std::uint16_t port, Attackers& attackers, ServerProcess& server)> abuse;
  } cases[] = {
      {"600 idle sockets from one address",
       [](std::uint16_t port, Attackers& a, ServerProcess&) {
         auto& from = a.from(2);
         int kept = 0;
         for (int i = 0; i < 600; ++i) kept += from.connect(port) != nullptr;
         EXPECT_GT(kept, 0);
       }},
      {"idle sockets from five addresses",
       [](std::uint16_t port, Attackers& a, ServerProcess&) {
         for (int host = 10; host < 15; ++host)
           for (int i = 0; i < 40; ++i) a.from(host).connect(port);
       }},
      {"eight slow readers flooded with large candidates",
       [&](std::uint16_t port, Attackers& attackers, ServerProcess& server) {
         auto& a = attackers.from(2);
         long before = server.rssKiB();
         std::vector<std::unique_ptr<test::WsClient>> hosts;
         for (int i = 0; i < 8; ++i) {
           auto stuck = a.upgraded(port, 4096);
           ASSERT_TRUE(stuck);
           hosts.push_back(std::make_unique<test::WsClient>(port, test::WsClient::Headers{}));
           auto& h = *hosts.back();
           h.send(SignalMsg{.Type = "register"});
           auto reg = h.recv();
           ASSERT_TRUE(reg);
           Attacker::send(*stuck, json({.Type = "connect-request", .HostID = reg->HostID}));
           ASSERT_TRUE(h.recv());
           std::string big(200000, 'c');
           for (int k = 0; k < 64; ++k) h.send(SignalMsg{.Type = "candidate", .Candidate = big});
         }
         std::this_thread::sleep_for(500ms);  // let the server queue what it will
         long growth = server.rssKiB() - before;
         EXPECT_LT(growth, 48 * 1024) << "queues for slow readers grew by " << growth << " KiB";
       }},
      {"re-registering in a loop with a forged log line as the name",
       [](std::uint16_t port, Attackers& attackers, ServerProcess& server) {
         auto s = attackers.from(2).upgraded(port);
         ASSERT_TRUE(s);
         std::string name = std::string(2000, 'x') + "\n2026/01/01 00:00:00 [signal] подделка";
         std::string many;
         for (int i = 0; i < 2000; ++i) many += test::frame(json({.Type = "register", .Name = name}));
         boost::system::error_code ec;
         boost::asio::write(*s, boost::asio::buffer(many), ec);
         std::this_thread::sleep_for(500ms);
         std::string log = server.log();
         EXPECT_EQ(log.find("\n2026/01/01 00:00:00 [signal] подделка"), std::string::npos) << "a forged log line";
         EXPECT_LT(log.size(), 64u * 1024) << "the log grew without bound";
       }},
      {"oversize messages",
       [](std::uint16_t port, Attackers& attackers, ServerProcess&) {
         for (int i = 0; i < 4; ++i) {
           auto s = attackers.from(2).upgraded(port);
           ASSERT_TRUE(s);
           Attacker::send(*s, json({.Type = "candidate", .Candidate = std::string(300000, 'o')}));
           EXPECT_TRUE(Attacker::closedByServer(*s, 5000ms)) << "an oversize message left the connection open";
         }
       }},
      {"squatting on the host's ID without a key, with its key but no proof, a wrong and a stale proof",
       [&](std::uint16_t port, Attackers& attackers, ServerProcess&) {
         const Device other = Device::make(2);
         SignalMsg noKey{.Type = "register", .DesiredID = honest.id()};
         SignalMsg noProof = honest.registration(util::unixSeconds());
         noProof.KeyProof.clear();
         SignalMsg wrongProof = honest.registration(util::unixSeconds());
         wrongProof.KeyProof = other.registration(util::unixSeconds()).KeyProof;
         SignalMsg stale = honest.registration(util::unixSeconds() - 3600);
         for (const auto& attempt : {noKey, noProof, wrongProof, stale}) {
           auto s = attackers.from(2).upgraded(port);
           ASSERT_TRUE(s);
           Attacker::send(*s, json(attempt));
           std::string got = registeredID(*s);
           EXPECT_FALSE(got.empty());
           EXPECT_NE(got, honest.id()) << "a squatter took the host's ID";
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess server;
    Attackers attackers;
    c.abuse(server.port(), attackers, server);
    ASSERT_TRUE(server.alive()) << "the server died";
    auto took = pairHonestly(server.port(), honest);
    ASSERT_TRUE(took);
    std::printf("[ hostile ] %s: paired in %lld ms\n", c.name, static_cast<long long>(took->count()));
  }
}

}  // namespace
}  // namespace velmo
