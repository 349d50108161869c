// Two real peer connections of this process, wired directly over loopback.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <sys/socket.h>

#include <fstream>

#include <gtest/gtest.h>

#include "proto/channel_msg.hpp"
#include "rtc/direct_link.hpp"
#include "rtc/peer.hpp"
#include "rtc/peer_socket_server.hpp"
#include "util/chan.hpp"

namespace velmo::rtc {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

constexpr auto patience = 15s;
constexpr std::size_t kIncomingLimit = test::kTestIncomingLimit;  // set by useLoopbackOnly

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::shared_ptr<Peer> newPeer() {
  auto pc = NewPeer(test::loopbackICEServers());
  EXPECT_TRUE(pc) << (pc ? "" : pc.error().message);
  return pc ? *pc : nullptr;
}

// Everything one side observes, as queues the test can wait on.
struct Observed {
  util::Chan<PeerState> states{64};
  util::Chan<std::string> opened{16};  // labels
  util::Chan<std::pair<std::string, Bytes>> messages{1024};
  std::mutex mu;
  std::map<std::string, std::shared_ptr<DataChannel>> channels;

  void watch(const std::shared_ptr<DataChannel>& ch) {
    {
      std::lock_guard lock(mu);
      channels[ch->Label()] = ch;
    }
    auto label = ch->Label();
    ch->OnMessage([this, label](std::span<const std::uint8_t> m) { messages.trySend({label, Bytes(m.begin(), m.end())}); });
    ch->OnOpen([this, label] { opened.trySend(label); });
  }

  std::shared_ptr<DataChannel> channel(const std::string& label) {
    std::lock_guard lock(mu);
    return channels.at(label);
  }

  void waitOpen(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) ASSERT_TRUE(opened.recvFor(patience)) << "only " << i << " channels opened";
  }

  void waitState(PeerState want) {
    for (;;) {
      auto s = states.recvFor(patience);
      ASSERT_TRUE(s) << "no state " << toString(want);
      if (*s.value == want) return;
    }
  }

  std::pair<std::string, Bytes> nextMessage() {
    auto m = messages.recvFor(patience);
    EXPECT_TRUE(m) << "no message";
    return m ? *m.value : std::pair<std::string, Bytes>{};
  }
};

// A viewer-like offerer with the five session channels and a host-like answerer that
// learns of them through OnDataChannel.
class PeerPairTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::useLoopbackOnly(); }

  void SetUp() override {
    auto a = newPeer();
    auto b = newPeer();
    ASSERT_TRUE(a && b);
    link = std::make_unique<test::DirectLink>(a, b);
    a->OnConnectionStateChange([this](PeerState s) { viewer.states.trySend(s); });
    b->OnConnectionStateChange([this](PeerState s) { host.states.trySend(s); });
    b->OnDataChannel([this](std::shared_ptr<DataChannel> ch) { host.watch(ch); });
    for (auto label : proto::ChannelLabels) {
      auto ch = a->CreateDataChannel(std::string(label));
      ASSERT_TRUE(ch) << ch.error().message;
      viewer.watch(*ch);
    }
  }

  // The peers go first (their channels stop delivering), then the channels, whose threads
  // may still be in a handler that uses the observed state.
  void TearDown() override {
    link.reset();
    viewer.channels.clear();
    host.channels.clear();
  }

  void connect() {
    ASSERT_TRUE(link->negotiate());
    viewer.waitOpen(5);
    host.waitOpen(5);
  }

  Peer& viewerPC() { return *link->offerer.pc; }
  Peer& hostPC() { return *link->answerer.pc; }

  std::unique_ptr<test::DirectLink> link;
  Observed viewer, host;
};

TEST_F(PeerPairTest, FiveChannelsOpenAndCarryBinaryMessagesBothWays) {
  connect();
  EXPECT_EQ(host.channels.size(), 5u);
  for (auto label : proto::ChannelLabels) EXPECT_EQ(host.channel(std::string(label))->State(), ChannelState::Open);

  ASSERT_TRUE(viewer.channel("input")->Send(bytes(R"({"t":"mm","x":5,"b":0})")));
  auto m = host.nextMessage();
  EXPECT_EQ(m.first, "input");
  EXPECT_EQ(m.second, bytes(R"({"t":"mm","x":5,"b":0})"));

  // Binary bytes of every value arrive unchanged, in order.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 20; ++i) {
    all[0] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(host.channel("video")->Send(all));
  }
  for (int i = 0; i < 20; ++i) {
    auto got = viewer.nextMessage();
    EXPECT_EQ(got.first, "video");
    ASSERT_EQ(got.second.size(), 256u);
    EXPECT_EQ(got.second[0], i);
    EXPECT_EQ(got.second[255], 255);
  }
}

TEST_F(PeerPairTest, LargestMessagePassesAndOneByteMoreIsRefusedWithoutClosingTheChannel) {
  connect();
  auto file = viewer.channel("file");

  Bytes largest(DataChannel::MaxMessageSize, 0xAB);
  ASSERT_TRUE(file->Send(largest));
  auto m = host.nextMessage();
  EXPECT_EQ(m.second.size(), DataChannel::MaxMessageSize);

  Bytes tooLarge(DataChannel::MaxMessageSize + 1, 0xCD);
  auto refused = file->Send(tooLarge);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("262144"), std::string::npos) << refused.error().message;

  // The channel is still usable both ways.
  EXPECT_EQ(file->State(), ChannelState::Open);
  ASSERT_TRUE(file->Send(bytes("after")));
  EXPECT_EQ(host.nextMessage().second, bytes("after"));
  ASSERT_TRUE(host.channel("file")->Send(bytes("back")));
  EXPECT_EQ(viewer.nextMessage().second, bytes("back"));
}

// A frame's messages handed over in one SendAll arrive whole and in order, batch after batch,
// between single sends; a batch holding one oversized message is refused before any of it
// is queued.
TEST_F(PeerPairTest, SendAllDeliversBatchesInOrderAndRefusesAnOversizedOneWhole) {
  connect();
  auto video = host.channel("video");
  constexpr int kBatches = 3, kPerBatch = 135;
  for (int b = 0; b < kBatches; ++b) {
    std::vector<Bytes> batch;
    for (int i = 0; i < kPerBatch; ++i) {
      Bytes m(500 + static_cast<std::size_t>(i * 397 % 6000), static_cast<std::uint8_t>(i));
      m[0] = static_cast<std::uint8_t>(b);
      batch.push_back(std::move(m));
    }
    ASSERT_TRUE(video->SendAll(batch));
    ASSERT_TRUE(video->Send(bytes("end")));
  }
  for (int b = 0; b < kBatches; ++b) {
    for (int i = 0; i < kPerBatch; ++i) {
      auto got = viewer.nextMessage();
      ASSERT_EQ(got.second.size(), 500 + static_cast<std::size_t>(i * 397 % 6000)) << b << "/" << i;
      EXPECT_EQ(got.second[0], b);
      EXPECT_EQ(got.second.back(), static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(viewer.nextMessage().second, bytes("end"));
  }

  std::vector<Bytes> oversized{bytes("first"), Bytes(DataChannel::MaxMessageSize + 1)};
  EXPECT_FALSE(video->SendAll(oversized));
  ASSERT_TRUE(video->Send(bytes("after")));
  EXPECT_EQ(viewer.nextMessage().second, bytes("after")) << "nothing of the refused batch was sent";
}

TEST_F(PeerPairTest, BufferedAmountRisesWithABurstAndFallsBackToZero) {
  connect();
  auto file = viewer.channel("file");
  Bytes chunk(64 * 1024, 1);
  // The highest amount seen during the burst: on a loaded machine the transport may drain
  // between two sends, so a single look after the last one can find it empty.
  std::uint64_t highest = 0;
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(file->Send(chunk));
    highest = std::max(highest, file->BufferedAmount());
  }
  EXPECT_GT(highest, 0u) << "4 MiB cannot have left at once";
  for (int i = 0; i < 64; ++i) EXPECT_TRUE(host.messages.recvFor(patience)) << i;
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (file->BufferedAmount() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(file->BufferedAmount(), 0u);
}

// A handler slower than its sender: the incoming queue stops at its byte limit, the channel
// closes and the overflow is reported once, instead of memory growing with the sender.
TEST_F(PeerPairTest, AnIncomingQueuePastItsLimitClosesTheChannelAndReportsTheOverflow) {
  connect();
  auto slow = host.channel("file");
  auto handled = std::make_shared<std::atomic<int>>(0);
  // A disk that stalls on the first message until the sender is through: the queue fills
  // however fast or slow the link is.
  auto senderDone = std::make_shared<util::Chan<int>>(1);
  slow->OnMessage([handled, senderDone](std::span<const std::uint8_t>) {
    if ((*handled)++ == 0) senderDone->recvFor(patience);
  });
  auto overflows = std::make_shared<util::Chan<int>>(4);
  slow->OnOverflow([overflows] { overflows->trySend(1); });

  auto file = viewer.channel("file");
  Bytes chunk(DataChannel::MaxMessageSize, 2);
  const std::size_t chunks = 2 * kIncomingLimit / chunk.size();
  for (std::size_t i = 0; i < chunks && file->Send(chunk); ++i) {
    while (file->BufferedAmount() > kIncomingLimit) std::this_thread::sleep_for(1ms);
  }
  // Everything sent has reached the stalled receiver's queue (or the channel closed).
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (file->State() == ChannelState::Open && file->BufferedAmount() > 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  senderDone->trySend(1);
  // Reported once the message being handled is done; what is left of the queue goes unread.
  EXPECT_TRUE(overflows->recvFor(patience)) << "no overflow reported";
  EXPECT_FALSE(overflows->recvFor(300ms)) << "reported twice";
  EXPECT_LT(static_cast<std::size_t>(*handled) * chunk.size(), kIncomingLimit)
      << "messages of an overflowed queue were still handled";
  EXPECT_NE(slow->State(), ChannelState::Open);
  // The other channels are untouched.
  ASSERT_TRUE(viewer.channel("control")->Send(bytes("still here")));
  EXPECT_EQ(host.nextMessage(), std::make_pair(std::string("control"), bytes("still here")));
}

TEST_F(PeerPairTest, GarbageOnEveryChannelLeavesTheLinkUp) {
  connect();
  Bytes random(5000);
  for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
  const Bytes garbage[] = {{}, {0}, bytes("{\"t\":"), bytes("\xff\xfe not utf-8"), random};
  for (auto label : proto::ChannelLabels) {
    for (const auto& g : garbage) ASSERT_TRUE(viewer.channel(std::string(label))->Send(g)) << label;
  }
  for (std::size_t i = 0; i < 5 * std::size(garbage); ++i) ASSERT_TRUE(host.messages.recvFor(patience)) << i;
  ASSERT_TRUE(viewer.channel("control")->Send(bytes("after")));
  auto m = host.nextMessage();
  EXPECT_EQ(m.first, "control");
  EXPECT_EQ(m.second, bytes("after"));
  EXPECT_EQ(viewerPC().ConnectionState(), PeerState::Connected);
}

TEST_F(PeerPairTest, HandlersMayCallBackIntoThePeer) {
  // The host echoes every control message from inside its message handler, and the
  // viewer sends the next ping from inside its own: no handler runs on a library thread.
  connect();
  auto hostCtl = host.channel("control");
  hostCtl->OnMessage([hostCtl](std::span<const std::uint8_t> m) { EXPECT_TRUE(hostCtl->Send(m)); });
  auto viewerCtl = viewer.channel("control");
  util::Chan<int> done(1);
  int round = 0;
  viewerCtl->OnMessage([&](std::span<const std::uint8_t>) {
    if (++round == 50) {
      done.trySend(round);
      return;
    }
    EXPECT_TRUE(viewerCtl->Send(bytes(R"({"t":"ping"})")));
  });
  ASSERT_TRUE(viewerCtl->Send(bytes(R"({"t":"ping"})")));
  EXPECT_TRUE(done.recvFor(patience));
}

TEST_F(PeerPairTest, ICERestartRenegotiatesWithoutClosingTheChannels) {
  connect();
  auto firstUfrag = [](const std::string& sdp) {
    std::smatch m;
    return std::regex_search(sdp, m, std::regex("a=ice-ufrag:(\\S+)")) ? m[1].str() : std::string();
  };
  auto before = viewerPC().LocalDescription();
  ASSERT_TRUE(before);

  ASSERT_TRUE(link->negotiate({.ICERestart = true}));
  auto after = viewerPC().LocalDescription();
  ASSERT_TRUE(after);
  EXPECT_NE(firstUfrag(before->SDP), firstUfrag(after->SDP)) << "the offer did not restart ICE";

  ASSERT_TRUE(viewer.channel("control")->Send(bytes("still here")));
  EXPECT_EQ(host.nextMessage().second, bytes("still here"));
  for (auto label : proto::ChannelLabels) {
    EXPECT_EQ(viewer.channel(std::string(label))->State(), ChannelState::Open) << label;
    EXPECT_EQ(host.channel(std::string(label))->State(), ChannelState::Open) << label;
  }
  EXPECT_EQ(viewer.opened.size(), 0u) << "a channel opened a second time";
}

TEST_F(PeerPairTest, SelectedPairIsUnknownBeforeAndDirectAfterConnecting) {
  auto before = SelectedPairRelayed(viewerPC());
  EXPECT_FALSE(before.Known);
  EXPECT_FALSE(before.Relayed);

  connect();
  for (auto* pc : {&viewerPC(), &hostPC()}) {
    auto pair = pc->SelectedCandidatePair();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->Local, "host");
    auto r = SelectedPairRelayed(*pc);
    EXPECT_TRUE(r.Known);
    EXPECT_FALSE(r.Relayed);
  }
}

// What this process's UDP sockets have as receive and send buffers (the kernel reports twice
// what it granted); there are none but the peers'.
std::vector<std::pair<int, int>> udpBuffers() {
  std::vector<std::pair<int, int>> found;
  for (int fd = 0; fd < 4096; ++fd) {
    int type = 0, rcv = 0, snd = 0;
    socklen_t len = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM) continue;
    len = sizeof rcv;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, &len);
    len = sizeof snd;
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, &len);
    found.emplace_back(rcv, snd);
  }
  return found;
}

int sysctlValue(const char* path) {
  int v = 0;
  std::ifstream(path) >> v;
  return v;
}

TEST_F(PeerPairTest, UdpSocketsHaveRoomForAFrameBurst) {
  connect();
  const int rcvGranted = 2 * std::min(kUdpBufferBytes, sysctlValue("/proc/sys/net/core/rmem_max"));
  const int sndGranted = 2 * std::min(kUdpBufferBytes, sysctlValue("/proc/sys/net/core/wmem_max"));
  auto sockets = udpBuffers();
  ASSERT_FALSE(sockets.empty());
  for (auto [rcv, snd] : sockets) {
    EXPECT_EQ(rcv, rcvGranted);
    EXPECT_EQ(snd, sndGranted);
  }
}

TEST_F(PeerPairTest, CloseReportsClosedOnceAndRefusesLaterSends) {
  connect();
  viewer.waitState(PeerState::Connected);
  auto input = viewer.channel("input");

  viewerPC().Close();
  viewerPC().Close();
  viewer.waitState(PeerState::Closed);
  EXPECT_FALSE(viewer.states.recvFor(300ms)) << "a second state after Closed";
  EXPECT_EQ(viewerPC().ConnectionState(), PeerState::Closed);
  EXPECT_FALSE(input->Send(bytes("late")));
}

TEST_F(PeerPairTest, OpenHandlerInstalledAfterOpeningStillRuns) {
  connect();
  util::Chan<int> ran(4);
  host.channel("clip")->OnOpen([&] { ran.trySend(1); });
  EXPECT_TRUE(ran.recvFor(patience));
  EXPECT_FALSE(ran.recvFor(200ms)) << "ran twice";
}

TEST_F(PeerPairTest, CandidatesBeforeTheRemoteDescriptionAreKeptAndApplied) {
  // Gather the offerer's candidates first, and only then let the answerer see the offer.
  auto offer = viewerPC().CreateOffer();
  ASSERT_TRUE(offer);
  ASSERT_TRUE(viewerPC().SetLocalDescription(*offer));
  for (int i = 0; i < 100 && link->answerer.pendingCount() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GT(link->answerer.pendingCount(), 0u);

  ASSERT_TRUE(link->answerer.setRemote(*offer));
  auto answer = hostPC().CreateAnswer();
  ASSERT_TRUE(answer);
  ASSERT_TRUE(hostPC().SetLocalDescription(*answer));
  ASSERT_TRUE(link->offerer.setRemote(*answer));
  viewer.waitOpen(5);
  host.waitOpen(5);
}

// --- one peer on its own --------------------------------------------------------------

class PeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::useLoopbackOnly(); }
};

TEST_F(PeerTest, InvalidServerURLIsAnError) {
  auto pc = NewPeer({{{"bogus://x"}, "", ""}});
  EXPECT_FALSE(pc);
}

TEST_F(PeerTest, ServerListForms) {
  struct Case {
    const char* name;
    std::vector<proto::ICEServer> servers;
  };
  const Case cases[] = {
      {"empty list: the default STUN server", {}},
      {"STUN without credentials", {{{"stun:127.0.0.1:9"}, "", ""}}},
      {"TURN with credentials", {{{"stun:127.0.0.1:9"}, "", ""}, {{"turn:127.0.0.1:9?transport=udp"}, "1700000000", "pw"}}},
      {"TURN without user name", {{{"turn:127.0.0.1:9"}, "", "ignored"}}},
  };
  for (const auto& c : cases) {
    auto pc = NewPeer(c.servers);
    EXPECT_TRUE(pc) << c.name << ": " << (pc ? "" : pc.error().message);
  }
}

// The type of the first local candidate a fresh offerer gathers within the wait; empty
// when there is none (a host candidate on loopback comes within milliseconds).
std::string firstGatheredType(std::chrono::milliseconds wait) {
  auto pc = NewPeer(test::loopbackICEServers());
  if (!pc) return "error";
  util::Chan<std::optional<CandidateInit>> gathered(64);
  (*pc)->OnICECandidate([&](std::optional<CandidateInit> c) { gathered.trySend(std::move(c)); });
  EXPECT_TRUE((*pc)->CreateDataChannel("control"));
  auto offer = (*pc)->CreateOffer();
  EXPECT_TRUE(offer && (*pc)->SetLocalDescription(*offer));
  std::string type;
  auto c = gathered.recvFor(wait);
  if (c && *c.value) {
    std::smatch m;
    std::string line = (*c.value)->Candidate;
    if (std::regex_search(line, m, std::regex(" typ (\\S+)"))) type = m[1];
  }
  (*pc)->Close();
  return type;
}

TEST_F(PeerTest, ForceRelayOnlyForTheExactValueOne) {
  struct Case {
    const char* value;
    bool relayOnly;
  };
  const Case cases[] = {{"1", true}, {"true", false}, {"yes", false}, {"", false}, {"1 ", false}};
  for (const auto& c : cases) {
    setenv("VELMO_FORCE_RELAY", c.value, 1);
    auto type = firstGatheredType(c.relayOnly ? 2s : patience);
    unsetenv("VELMO_FORCE_RELAY");
    // Without a TURN server a relay-only peer gathers nothing at all.
    EXPECT_EQ(type, c.relayOnly ? "" : "host") << "VELMO_FORCE_RELAY=\"" << c.value << "\"";
  }
}

}  // namespace
}  // namespace velmo::rtc
