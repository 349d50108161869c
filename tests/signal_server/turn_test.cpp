// The rendezvous server with its TURN relay: start-up, the credential in every "ice_servers"
// list, and a viewer and a host that can reach each other only through the relay.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "relay/credentials.hpp"
#include "rtc/direct_link.hpp"
#include "rtc/peer.hpp"
#include "signal/client.hpp"
#include "signal/server.hpp"
#include "support/rendezvous.hpp"
#include "util/chan.hpp"

namespace velmo {
namespace {

using namespace std::chrono_literals;
// Upper bound on each single wait for a message, a channel opening or a relayed data message.
constexpr auto patience = 15s;

// Binds a UDP socket on 127.0.0.1 and reports whether it could; port 0 picks a free port,
// which is returned.
std::uint16_t bindUDP(std::uint16_t port) {
  // The socket is closed again at once, so the returned port is free but not held. The result is 0
  // on failure, which lets callers use this both to pick a free port and to test that one was
  // released.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

// The relay listens on the given loopback port and hands out relay addresses from 49500 to 49600.
// Clients are sent a URL with transport=udp, and a fixed secret signs the credentials.
signal::TURNOptions turnOn(std::uint16_t port) {
  std::string addr = "127.0.0.1:" + std::to_string(port);
  return {.ListenAddr = addr, .PublicIP = "127.0.0.1", .PublicURL = "turn:" + addr + "?transport=udp",
          .Realm = "velmo", .Secret = "s3cret", .MinPort = 49500, .MaxPort = 49600,
          .AllowPrivatePeers = true};  // the peers of these tests are on 127.0.0.1
}

// Skips messages of other types until the wanted one arrives, saving candidates when a list is
// given so that ones arriving early are not lost. On a timeout it records a failure and returns an
// empty message.
proto::SignalMsg expectMessage(signal::Client& cl, std::string_view type,
                               std::vector<std::string>* candidates = nullptr) {
  for (;;) {
    auto r = cl.In().recvFor(patience);
    if (!r) {
      ADD_FAILURE() << "no \"" << type << "\" message";
      return {};
    }
    if (r.value->Type == type) return *r.value;
    if (candidates && r.value->Type == "candidate") candidates->push_back(r.value->Candidate);
  }
}

// The TURN entry must name our relay and carry a credential of the secret, valid for the TTL.
void expectRelayEntry(const std::vector<proto::ICEServer>& servers, const signal::TURNOptions& turn,
                      std::chrono::seconds ttl) {
  // Exactly two entries: the default STUN server first, then the TURN relay.
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].URLs, std::vector<std::string>{std::string(proto::DefaultSTUNURL)});
  const auto& entry = servers[1];
  EXPECT_EQ(entry.URLs, std::vector<std::string>{turn.PublicURL});
  // The username is the expiry in Unix seconds. Allowing from now+ttl-5 up to now+ttl covers the
  // time between issue and check.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()).time_since_epoch().count();
  auto expiry = std::stoll(entry.Username);
  EXPECT_LE(expiry, now + ttl.count());
  EXPECT_GE(expiry, now + ttl.count() - 5);
  // The expected password is computed again from the secret and the expiry, then compared.
  auto expected = relay::CredentialUntil(turn.Secret, std::chrono::sys_seconds(std::chrono::seconds(expiry)));
  ASSERT_TRUE(expected);
  EXPECT_EQ(entry.Credential, expected->Password);
}

TEST(TurnServer, RelayThatCannotStartStopsTheServerBeforeItListens) {
  std::uint16_t busy = bindUDP(0);
  // Binds the port bindUDP just reported free and keeps it, so the relay finds it taken.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);  // keeps busy taken
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(busy);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  struct Case {
    const char* name;
    signal::TURNOptions turn;
    std::string error;
  };
  // Each case gets its own free port, so only the changed field can make it fail. For the
  // zero-ports case, only the "relay: " prefix of the error is checked.
  auto badIP = turnOn(bindUDP(0));
  badIP.PublicIP = "turn.example";
  auto zeroPorts = turnOn(bindUDP(0));
  zeroPorts.MinPort = zeroPorts.MaxPort = 0;
  const Case cases[] = {
      {"bad public IP", badIP, "relay: некорректный public ip \"turn.example\""},
      {"port in use", turnOn(busy), "relay: слушать 127.0.0.1:" + std::to_string(busy) + ": bind: address already in use"},
      {"zero ports", zeroPorts, "relay: "},
  };
  for (const auto& c : cases) {
    // Run returns at once instead of serving: nothing else would end it.
    auto status = signal::Run(std::stop_token{}, {.Addr = "127.0.0.1:0", .TURN = c.turn});
    ASSERT_FALSE(status) << c.name;
    EXPECT_TRUE(status.error().message.starts_with(c.error)) << c.name << ": " << status.error().message;
  }
  close(fd);
}

// A viewer and a host with their signalling clients and relay-only peer connections.
class TurnServerTest : public ::testing::Test {
 protected:
  // Restricts candidate gathering to loopback once, before any test in the suite.
  static void SetUpTestSuite() { test::useLoopbackOnly(); }

  void SetUp() override { setenv("VELMO_FORCE_RELAY", "1", 1); }

  // Readers first, then peers, while the queues they use are still there.
  void TearDown() override {
    // Closing the clients ends their incoming queues, so the readers' recv fails and their loops
    // return. They are joined before the peers are reset because they call into hostSide and
    // viewerSide.
    for (auto& cl : {host, viewer}) {
      if (cl) cl->Close();
    }
    for (auto* r : {&hostReader, &viewerReader})
      if (r->joinable()) r->join();
    hostSide.reset();
    viewerSide.reset();
    unsetenv("VELMO_FORCE_RELAY");
  }

  // Each side's candidates go to the other through the server.
  void relayCandidates(const std::shared_ptr<rtc::Peer>& pc, const std::shared_ptr<signal::Client>& cl) {
    // The callback keeps its own reference to the client. Only candidates that MarshalCandidate
    // turns into text are sent.
    pc->OnICECandidate([cl](std::optional<rtc::CandidateInit> c) {
      if (auto text = rtc::MarshalCandidate(c)) cl->Send({.Type = "candidate", .Candidate = *text});
    });
  }

  // Each fixture instance picks a new free port for its relay.
  signal::TURNOptions turn = turnOn(bindUDP(0));
  std::shared_ptr<signal::Client> host, viewer;
  std::unique_ptr<test::DirectSide> hostSide, viewerSide;
  std::jthread hostReader, viewerReader;
};

TEST_F(TurnServerTest, ViewerAndHostConnectThroughTheRelayWithTheServersCredential) {
  turn.TTL = 90s;
  test::Rendezvous server({.TURN = turn});
  ASSERT_TRUE(server.ok()) << server.error();
  auto h = signal::Client::Dial(server.url());
  auto v = signal::Client::Dial(server.url());
  ASSERT_TRUE(h && v);
  host = *h;
  viewer = *v;

  ASSERT_TRUE(host->Send({.Type = "register", .Name = "host"}));
  auto registered = expectMessage(*host, "registered");
  ASSERT_TRUE(viewer->Send({.Type = "connect-request", .HostID = registered.HostID, .Name = "viewer"}));
  expectMessage(*host, "connect-request");
  ASSERT_TRUE(host->Send({.Type = "connect-response", .Accepted = true, .Perms = proto::Permissions{.View = true}}));
  auto accepted = expectMessage(*viewer, "connect-response");
  ASSERT_TRUE(accepted.Accepted);
  ASSERT_NO_FATAL_FAILURE(expectRelayEntry(accepted.ICEServers, turn, 90s));

  // Only the relay entry: the public STUN server would take test traffic off the machine.
  auto vpc = rtc::NewPeer({accepted.ICEServers[1]});
  ASSERT_TRUE(vpc);
  viewerSide = std::make_unique<test::DirectSide>(*vpc);
  relayCandidates(*vpc, viewer);
  // Room for two, so trySend from the channel callbacks does not block.
  util::Chan<int> opened(2);
  auto channel = (*vpc)->CreateDataChannel("control");
  ASSERT_TRUE(channel);
  (*channel)->OnOpen([&] { opened.trySend(1); });
  auto offer = (*vpc)->CreateOffer();
  ASSERT_TRUE(offer);
  ASSERT_TRUE((*vpc)->SetLocalDescription(*offer));
  ASSERT_TRUE(viewer->Send({.Type = "offer", .SDP = offer->SDP}));

  // The host's relay credential comes with the offer.
  std::vector<std::string> early;
  auto offered = expectMessage(*host, "offer", &early);
  ASSERT_NO_FATAL_FAILURE(expectRelayEntry(offered.ICEServers, turn, 90s));
  auto hpc = rtc::NewPeer({offered.ICEServers[1]});
  ASSERT_TRUE(hpc);
  hostSide = std::make_unique<test::DirectSide>(*hpc);
  relayCandidates(*hpc, host);
  util::Chan<std::string> received(2);
  std::shared_ptr<rtc::DataChannel> hostChannel;
  (*hpc)->OnDataChannel([&](std::shared_ptr<rtc::DataChannel> ch) {
    hostChannel = ch;
    ch->OnMessage([&](std::span<const std::uint8_t> m) { received.trySend(std::string(m.begin(), m.end())); });
  });
  ASSERT_TRUE(hostSide->setRemote({rtc::SDPType::Offer, offered.SDP}));
  for (const auto& c : early) hostSide->deliver(c);
  auto answer = (*hpc)->CreateAnswer();
  ASSERT_TRUE(answer);
  ASSERT_TRUE((*hpc)->SetLocalDescription(*answer));
  ASSERT_TRUE(host->Send({.Type = "answer", .SDP = answer->SDP}));

  // Remaining candidates from the viewer are applied as they arrive until the host client is
  // closed.
  hostReader = std::jthread([this] {
    while (auto r = host->In().recv()) {
      if (!r.value) return;
      if (r.value->Type == "candidate") hostSide->deliver(r.value->Candidate);
    }
  });
  // Applies the host's answer and candidates for the rest of the test.
  viewerReader = std::jthread([this] {
    while (auto r = viewer->In().recv()) {
      if (!r.value) return;
      if (r.value->Type == "answer") {
        EXPECT_TRUE(viewerSide->setRemote({rtc::SDPType::Answer, r.value->SDP}));
      } else if (r.value->Type == "candidate") { viewerSide->deliver(r.value->Candidate);
      }
    }
  });

  ASSERT_TRUE(opened.recvFor(patience)) << "the channel did not open through the relay";
  ASSERT_TRUE((*channel)->Send(std::string_view("relayed")));
  auto got = received.recvFor(patience);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got.value, "relayed");
  // Both sides' selected candidate pairs must be known and must go through the relay.
  for (auto* pc : {vpc->get(), hpc->get()}) {
    auto r = rtc::SelectedPairRelayed(*pc);
    EXPECT_TRUE(r.Known);
    EXPECT_TRUE(r.Relayed);
  }

  // Serving ends: the relay goes with it and its port is free again.
  viewer->Close();
  host->Close();
  EXPECT_TRUE(server.stop());
  EXPECT_NE(bindUDP(std::stoi(turn.ListenAddr.substr(turn.ListenAddr.rfind(':') + 1))), 0)
      << "the relay still holds its port";
}

// Without a TTL the credential's expiry is ten minutes ahead. The clients are closed at the end
// because this test has no fixture to close them.
TEST(TurnServer, WithoutTTLTheCredentialLastsTenMinutes) {
  auto turn = turnOn(bindUDP(0));
  test::Rendezvous server({.TURN = turn});
  ASSERT_TRUE(server.ok()) << server.error();
  auto h = signal::Client::Dial(server.url());
  auto v = signal::Client::Dial(server.url());
  ASSERT_TRUE(h && v);
  ASSERT_TRUE((*h)->Send({.Type = "register", .Name = "host"}));
  auto registered = expectMessage(**h, "registered");
  ASSERT_TRUE((*v)->Send({.Type = "connect-request", .HostID = registered.HostID, .Name = "viewer"}));
  expectMessage(**h, "connect-request");
  ASSERT_TRUE((*h)->Send({.Type = "connect-response", .Accepted = true, .Perms = proto::Permissions{.View = true}}));
  auto accepted = expectMessage(**v, "connect-response");
  expectRelayEntry(accepted.ICEServers, turn, 10min);
  (*h)->Close();
  (*v)->Close();
}

}  // namespace
}  // namespace velmo
