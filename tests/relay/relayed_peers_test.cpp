// Real peer connections on loopback that may use relayed candidates only, so they reach each
// other through our relay or not at all.

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "relay/relay.hpp"
#include "relay/udp_socket.hpp"
#include "rtc/direct_link.hpp"
#include "rtc/peer.hpp"
#include "util/chan.hpp"

namespace velmo::relay {
namespace {

using namespace std::chrono_literals;
using std::chrono::sys_seconds;
constexpr auto patience = 15s;

struct Buffers {
  int receive = 0, send = 0;
};

// The kernel buffers of each of this process's UDP sockets bound to port.
std::vector<Buffers> udpBuffersOnPort(int port) {
  std::vector<Buffers> found;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return found;
  while (dirent* e = readdir(fds)) {
    int fd = std::atoi(e->d_name);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    int type = 0;
    socklen_t typeLen = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_DGRAM) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET ||
        ntohs(a.sin_port) != port)
      continue;
    Buffers b;
    socklen_t size = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &b.receive, &size);
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &b.send, &size);
    found.push_back(b);
  }
  closedir(fds);
  return found;
}

int sysctlValue(const char* path) {
  int v = 0;
  std::ifstream(path) >> v;
  return v;
}

class RelayedPeersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::useLoopbackOnly(); }

  void SetUp() override {
    setenv("VELMO_FORCE_RELAY", "1", 1);
    start({.AllowPrivatePeers = true});  // the peers are on 127.0.0.1
  }

  // Several threads whatever the machine, so that the peers of a test (each from its own port)
  // are spread over them.
  static constexpr int kThreads = 4;

  // (Re)starts the relay with these settings on top of the common ones.
  void start(Config settings) {
    if (server) server->Close();
    settings.Threads = kThreads;
    settings.ListenAddr = "127.0.0.1:0";
    settings.PublicIP = "127.0.0.1";
    settings.Realm = "velmo";
    settings.Secret = "secret";
    settings.MinPort = 49300;
    settings.MaxPort = 49400;
    auto started = Start(settings);
    ASSERT_TRUE(started) << started.error().message;
    server = std::move(*started);
  }

  // Two peers with relayed candidates only: whether a channel between them opens.
  bool channelOpens(std::chrono::steady_clock::duration wait) {
    auto c = Credentials("secret", 10min);
    EXPECT_TRUE(c);
    auto a = rtc::NewPeer(iceServers(*c));
    auto b = rtc::NewPeer(iceServers(*c));
    EXPECT_TRUE(a && b);
    if (!c || !a || !b) return false;
    util::Chan<int> opened(4);
    test::DirectLink link(*a, *b);
    auto ch = (*a)->CreateDataChannel("control");
    EXPECT_TRUE(ch);
    if (!ch) return false;
    (*ch)->OnOpen([&] { opened.trySend(1); });
    EXPECT_TRUE(link.negotiate());
    bool open = static_cast<bool>(opened.recvFor(wait));
    (*a)->Close();
    (*b)->Close();
    return open;
  }

  void TearDown() override { unsetenv("VELMO_FORCE_RELAY"); }

  std::vector<proto::ICEServer> iceServers(const Credential& c) {
    return {{{"turn:" + server->addr() + "?transport=udp"}, c.Username, c.Password}};
  }

  // The address of the first candidate a fresh offerer gathers, empty when none comes.
  std::string firstCandidate(const Credential& c, std::chrono::milliseconds wait) {
    auto pc = rtc::NewPeer(iceServers(c));
    EXPECT_TRUE(pc);
    if (!pc) return "";
    util::Chan<std::optional<rtc::CandidateInit>> gathered(64);
    (*pc)->OnICECandidate([&](std::optional<rtc::CandidateInit> c) { gathered.trySend(std::move(c)); });
    EXPECT_TRUE((*pc)->CreateDataChannel("control"));
    auto offer = (*pc)->CreateOffer();
    EXPECT_TRUE(offer && (*pc)->SetLocalDescription(*offer));
    std::string found;
    if (auto r = gathered.recvFor(wait); r && *r.value) found = (*r.value)->Candidate;
    (*pc)->Close();
    return found;
  }

  std::unique_ptr<Server> server;
};

TEST_F(RelayedPeersTest, AllocationNeedsAValidCredential) {
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto valid = Credentials("secret", 10min);
  ASSERT_TRUE(valid);
  std::smatch m;
  std::string candidate = firstCandidate(*valid, patience);
  ASSERT_TRUE(std::regex_search(candidate, m, std::regex(R"(udp \d+ (\S+) (\d+) typ relay)"))) << candidate;
  EXPECT_EQ(m[1], "127.0.0.1") << "not announced with the public IP";
  int port = std::stoi(m[2]);
  EXPECT_TRUE(port >= 49300 && port <= 49400) << port;

  struct Case {
    const char* name;
    Credential credential;
  };
  const Case refused[] = {
      {"expired", *CredentialUntil("secret", now - 1s)},
      {"another secret", *CredentialUntil("another secret", now + 10min)},
      {"not a time", {"velmo", CredentialUntil("secret", now + 10min)->Password}},
  };
  for (const auto& c : refused) EXPECT_EQ(firstCandidate(c.credential, 3s), "") << c.name;
}

TEST_F(RelayedPeersTest, PeersConnectThroughTheRelay) {
  auto c = Credentials("secret", 10min);
  ASSERT_TRUE(c);
  auto a = rtc::NewPeer(iceServers(*c));
  auto b = rtc::NewPeer(iceServers(*c));
  ASSERT_TRUE(a && b);
  util::Chan<int> opened(4);
  util::Chan<std::string> received(4);
  test::DirectLink link(*a, *b);
  std::shared_ptr<rtc::DataChannel> hostSide;
  (*b)->OnDataChannel([&](std::shared_ptr<rtc::DataChannel> ch) {
    hostSide = ch;
    ch->OnMessage([&](std::span<const std::uint8_t> m) { received.trySend(std::string(m.begin(), m.end())); });
  });
  auto ch = (*a)->CreateDataChannel("control");
  ASSERT_TRUE(ch);
  (*ch)->OnOpen([&] { opened.trySend(1); });
  ASSERT_TRUE(link.negotiate());
  ASSERT_TRUE(opened.recvFor(patience)) << "the channel did not open through the relay";
  std::string hello = "through the relay";
  ASSERT_TRUE((*ch)->Send(hello));
  auto got = received.recvFor(patience);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got.value, hello);
  for (auto* pc : {a->get(), b->get()}) {
    auto r = rtc::SelectedPairRelayed(*pc);
    EXPECT_TRUE(r.Known);
    EXPECT_TRUE(r.Relayed);
  }
}

// The relay must not become a way into the networks behind it: by default a peer on the
// loopback is refused (its permission and any send to it), so nothing gets through.
TEST_F(RelayedPeersTest, PrivatePeersAreRefusedUnlessAllowed) {
  start({});
  EXPECT_FALSE(channelOpens(5s)) << "the relay forwarded to 127.0.0.1";
  start({.AllowPrivatePeers = true});
  EXPECT_TRUE(channelOpens(patience));
}

// Each thread's listening socket and each relayed one get the buffers the relay asks for, as
// far as the system allows (Linux reports twice the size set, for its own bookkeeping); the
// defaults drop packets whenever a relay thread falls behind a burst.
TEST_F(RelayedPeersTest, SocketsGetLargeKernelBuffers) {
  const int rmemMax = sysctlValue("/proc/sys/net/core/rmem_max");
  const int wmemMax = sysctlValue("/proc/sys/net/core/wmem_max");
  ASSERT_GT(rmemMax, 0);
  ASSERT_GT(wmemMax, 0);
  auto c = Credentials("secret", 10min);
  ASSERT_TRUE(c);
  auto pc = rtc::NewPeer(iceServers(*c));
  ASSERT_TRUE(pc);
  auto relayed = std::make_shared<util::Chan<std::string>>(64);  // outlives a peer left open by a failure
  (*pc)->OnICECandidate([relayed](std::optional<rtc::CandidateInit> cand) {
    if (cand && cand->Candidate.find(" relay ") != std::string::npos) relayed->trySend(cand->Candidate);
  });
  ASSERT_TRUE((*pc)->CreateDataChannel("control"));
  auto offer = (*pc)->CreateOffer();
  ASSERT_TRUE(offer && (*pc)->SetLocalDescription(*offer));
  auto candidate = relayed->recvFor(patience);
  ASSERT_TRUE(candidate) << "no relayed candidate";
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*candidate.value, m, std::regex(R"(udp \d+ \S+ (\d+) typ relay)")));

  const struct {
    const char* name;
    int port;
    std::size_t count;
    int asked;
  } sockets[] = {{"listening", server->port(), kThreads, kListeningBufferBytes},
                 {"relayed", std::stoi(m[1]), 1, kSocketBufferBytes}};
  for (const auto& s : sockets) {
    auto found = udpBuffersOnPort(s.port);
    ASSERT_EQ(found.size(), s.count) << s.name << " sockets on port " << s.port;
    for (const auto& b : found) {
      EXPECT_GE(b.receive, 2 * std::min(s.asked, rmemMax)) << s.name;
      EXPECT_GE(b.send, 2 * std::min(s.asked, wmemMax)) << s.name;
    }
  }
  (*pc)->Close();
}

// Each client address holds a bounded number of live allocations, counted over all of the
// relay's threads (the peers come from different ports, which the system spreads over them);
// one that ends frees its place.
TEST_F(RelayedPeersTest, AllocationsPerClientAddressAreLimited) {
  start({.AllowPrivatePeers = true, .MaxAllocationsPerIP = 2});
  auto c = Credentials("secret", 10min);
  ASSERT_TRUE(c);
  std::vector<std::shared_ptr<rtc::Peer>> held;
  for (int i = 0; i < 2; ++i) {
    auto pc = rtc::NewPeer(iceServers(*c));
    ASSERT_TRUE(pc);
    auto relayed = std::make_shared<util::Chan<int>>(64);
    (*pc)->OnICECandidate([relayed](std::optional<rtc::CandidateInit> cand) {
      if (cand && cand->Candidate.find(" relay ") != std::string::npos) relayed->trySend(1);
    });
    ASSERT_TRUE((*pc)->CreateDataChannel("control"));
    auto offer = (*pc)->CreateOffer();
    ASSERT_TRUE(offer && (*pc)->SetLocalDescription(*offer));
    ASSERT_TRUE(relayed->recvFor(patience)) << "allocation " << i << " refused";
    held.push_back(*pc);
  }
  // Each attempt comes from a new port, so most reach a thread that holds none of the two.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(firstCandidate(*c, 3000ms), "") << "a third allocation from the same address";

  held[0]->Close();  // its allocation ends at once: the client releases it on closing
  std::string freed;
  for (auto end = std::chrono::steady_clock::now() + patience; freed.empty() && std::chrono::steady_clock::now() < end;)
    freed = firstCandidate(*c, 3000ms);
  EXPECT_NE(freed, "") << "the ended allocation still counts";
  for (auto& pc : held) pc->Close();
}

}  // namespace
}  // namespace velmo::relay
